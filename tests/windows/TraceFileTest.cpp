#include <gmock/gmock.h>

#include <regex>

#include "Program.h"

namespace {

// Each test has its own copy of the program, and so its own debug.conf. It runs in another folder.
class TraceFile : public testing::Test {
 protected:
  Outcome RunWith(const std::string& configuration) {
    const auto program = folder.Write("program/debug.conf", configuration).replace_filename("TraceWriter.exe");
    std::filesystem::copy_file(Built("TraceWriter.exe"), program);
    return RunProgram(program, L"", folder);
  }

  TempFolder folder;
};

TEST_F(TraceFile, RecordsGoToTheConsoleAndTheLog) {
  const Outcome outcome = RunWith(
      "[PACKAGES]\r\n"
      "First : TraceType <Er>\r\nFirst : OutputType <CoFi>\r\nFirst : FileName <first.log>\r\n"
      "Second : TraceType <In>\r\nSecond : TraceFormatType <FnLn>\r\n");
  const auto withoutTime = [](const std::string& text) {
    return std::regex_replace(text, std::regex("TS:[0-9]+"), "TS:#");
  };
  // Both streams are in text mode.
  const std::string first = "\r\n **ERROR**  Fn:InitFoo Ln:120 TS:# \r\nfailed 1";
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(withoutTime(outcome.output), first + "\r\n Fn:InitFoo Ln:121 fine");
  EXPECT_EQ(withoutTime(folder.Read("first.log")), first);
}

// Saved with a byte-order mark, as Windows editors do. The second module names the first one's file in another case
// and through a folder; a second open would have emptied the file and lost the first module's record.
TEST_F(TraceFile, ModulesThatNameOneFileInTwoWaysShareIt) {
  std::string configuration = "\xEF\xBB\xBF";
  for (const char* module : {"First", "Second"}) {
    configuration += std::string(module) + ":TraceType<Er>\r\n" + module + ":OutputType<Fi>\r\n" + module +
                     ":TraceFormatType<No>\r\n";
  }
  const Outcome outcome = RunWith(configuration + "First:FileName<both.log>\r\nSecond:FileName<.\\sub\\..\\BOTH.Log>");
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(folder.Read("both.log"), "\r\n \r\nfailed 1\r\n \r\nfailed 2");
}

TEST_F(TraceFile, AMalformedOneLeavesEveryModuleSilentAndRegistered) {
  const Outcome outcome = RunWith("Global:TraceType<Al>\nGlobal:FileName<all.log>\nSecond:OutputType<Cx>\n");
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.output + outcome.errors, "");
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "all.log"));
}

}  // namespace
