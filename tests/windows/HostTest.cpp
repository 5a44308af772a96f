/*
 * Runs the built TorvikHost.exe as a child process and checks its exit status, standard output and
 * standard error. Each test hands a command line to the fixture's Run, which starts the fixture's
 * current program with the test's own temporary folder as its working folder. UseTestModule swaps
 * that program for a copy that works with the test module, so a test that needs it calls it before
 * its first Run.
 */
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "Program.h"

namespace {

using nlohmann::json;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Its three entries are where the 3 comes from that later tests expect as the value of Processors.
constexpr const char* kThreeProcessors =
    R"({"processors": [{"package": 0, "core": 0}, {"package": 0, "core": 1}, {"package": 0, "core": 2}]})";

class Host : public testing::Test {
 protected:
  Outcome Run(const std::wstring& arguments) { return RunProgram(program, arguments, folder); }

  // A copy of the host beside the test module, with a default machine of three processors.
  void UseTestModule() {
    // Run reads this member at each call, so from here on it starts the copy.
    program = folder.Path() / "bin/TorvikHost.exe";
    folder.Write("bin/machines/laptop.json", kThreeProcessors);
    std::filesystem::copy_file(Built("TorvikHost.exe"), program);
    std::filesystem::copy_file(Built("TestModule.dll"), folder.Path() / "bin/TorvikProvider.dll");
  }

  TempFolder folder;
  std::filesystem::path program = Built("TorvikHost.exe");
};

TEST_F(Host, WrongUsageIsStatus2) {
  // This is valid JSON, but one core is text where a number belongs, so the case that uses it
  // fails on the file's content and not on finding it.
  folder.Write("broken.json", R"({"processors": [{"package": 0, "core": "zero"}]})");
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"fetch", "'fetch'"},
      {L"--quiet", "'--quiet'"},
      {L"get", "get CLASS [PATH]"},
      {L"manifest more", "expected: manifest"},
      {L"watch A B 0", "'0'"},
      {L"watch A B 2x", "'2x'"},
      {L"--machine", "--machine needs"},
      {L"--machine nosuch manifest", "'nosuch'"},
      {L"--machine broken.json manifest", "broken.json"},
  };
  for (const auto& [arguments, complaint] : cases) {
    const Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.status, 2u) << complaint;
    EXPECT_EQ(outcome.output, "");
    EXPECT_THAT(outcome.errors, HasSubstr(complaint));
  }
}

TEST_F(Host, HelpListsTheMachines) {
  const Outcome outcome = Run(L"--help");
  EXPECT_EQ(outcome.status, 0u);
  // The file is read back with its carriage returns kept, so their absence shows that the host
  // itself writes bare line feeds.
  EXPECT_THAT(outcome.output, AllOf(HasSubstr("\n  laptop"), HasSubstr("\n  server\n"), Not(HasSubstr("\r"))));
}

TEST_F(Host, PrintsTheManifest) {
  const Outcome outcome = Run(L"--machine none manifest");
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(json::parse(outcome.output).at("schema_type"), "provider_manifest");
  EXPECT_EQ(outcome.errors, "");
}

TEST_F(Host, AnExceptionOfTheModuleIsStatus1) {
  const Outcome outcome = Run(L"get nosuch");
  EXPECT_EQ(outcome.status, 1u);
  EXPECT_EQ(outcome.output, "");
  EXPECT_THAT(outcome.errors, HasSubstr("Failed to create instance of nosuch (code 100)\n"));
}

TEST_F(Host, KeepsStandardOutputForTheResult) {
  UseTestModule();
  const Outcome outcome = Run(L"");
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.output, "{\n  \"Probe\": {\n    \"Processors\": 3\n  }\n}\n");
  EXPECT_THAT(outcome.errors, AllOf(HasSubstr("simulated"), HasSubstr("the module's own words\n")));
}

TEST_F(Host, GetsDataAndSchemas) {
  UseTestModule();
  // The letter outside ASCII takes the machine's path through the wide command line, and the
  // relative path is resolved against the folder that Run starts the host in.
  folder.Write(L"s\u00FCb/one.json", R"({"processors": [{"package": 0, "core": 0}]})");
  EXPECT_EQ(Run(L"--machine s\u00FCb/one.json get Probe Processors").output, "1\n");
  EXPECT_THAT(Run(L"get Probe No").errors, HasSubstr("Invalid path: No (code 400)"));
  EXPECT_EQ(json::parse(Run(L"schema Probe").output).dump(), R"({"properties":{"Processors":{}}})");
}

TEST_F(Host, WatchesAsManyEventsAsAskedFor) {
  UseTestModule();
  const Outcome outcome = Run(L"watch Probe Processors 2");
  EXPECT_EQ(outcome.status, 0u);
  std::istringstream output(outcome.output);
  std::vector<json> values;
  // Each event is one line holding a whole JSON document, so the output is parsed line by line.
  for (std::string line; std::getline(output, line);) values.push_back(json::parse(line)["Processors"]["CurrentValue"]);
  EXPECT_THAT(values, testing::ElementsAre(3, 3));

  EXPECT_EQ(Run(L"watch Probe No").status, 1u);
  EXPECT_EQ(Run(L"watch Probe Processors.CurrentValue").status, 2u);
}

}  // namespace
