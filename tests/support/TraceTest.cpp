#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "DebugTrace.h"
#include "Simulator.h"
#include "TempFolder.h"

namespace {

class Trace : public testing::Test {
 protected:
  // Log file names are relative to the current directory.
  Trace() { std::filesystem::current_path(m_Folder.Path()); }
  ~Trace() override { std::filesystem::current_path(m_Folder.Path().parent_path()); }

  void Configure(std::string_view text) const {
    m_Folder.Write("debug.conf", text);
    sim::Boot({.executable = m_Folder.Path() / "host.exe"});
  }

  static DebugHandle_t* Register(const char* name = "Lib") {
    DebugHandle_t* handle = nullptr;
    EXPECT_EQ(DebugRegisterModule(name, &handle), STATUS_SUCCESS);
    return handle;
  }

  // What one call prints.
  static std::string Console(DebugHandle_t* handle, uint32_t levels = TRACE_ERROR, const char* function = "InitFoo",
                             uint32_t line = 120, const std::string& word = "failed") {
    testing::internal::CaptureStdout();
    const Status_t status = DebugTrace(handle, "Foo.cpp", function, line, levels, "\n%s", word.c_str());
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, STATUS_SUCCESS);
    return text;
  }

  [[nodiscard]] std::string Log(const char* name) const {
    std::string text = m_Folder.Read(name);
    std::erase(text, '\r');
    return text;
  }

  TempFolder m_Folder;
};

TEST_F(Trace, TheFileDecidesWhatIsPrinted) {
  const std::string full = "\n **ERROR**  Fn:InitFoo Ln:120 TS:5000 \nfailed";
  const std::string on = "Lib:TraceType<Er>\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"[GLOBAL]\n# note\n\n Global : Trace Type < E r > rest\r\n[PACKAGES]", full},
      {on + "Lib:TraceFormatType<FnLn>", "\n Fn:InitFoo Ln:120 \nfailed"},
      {on + "Lib:TraceFormatType<AlNoTd>", "\n **ERROR**  \nfailed"},
      {on + "Lib:TraceFormatType<>", "\n \nfailed"},
      {"Lib:TraceType<ErX>", full},
      {"Lib:TraceType<AlNo>", ""},
      {"Other:TraceType<Al>", ""},
      {on + "Lib:TraceType<En>", ""},
      {"Global:TraceType<En>\n" + on, ""},
      {on + "Lib:OutputType<In>", ""},
      {on + "Lib:SyncFlag<Y>", full},
      // A byte-order mark is no part of the first line.
      {"\xEF\xBB\xBF" + on, full},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB" + on, ""},
      // Each of these spoils the whole file.
      {on + "Other:OutputType<Cx>", ""},
      {on + "Other:OutputType<CoF>", ""},
      {on + "Other:Colour<Co>", ""},
      {on + "Other:TraceType<Al", ""},
      {on + "#" + std::string(255, 'x'), ""},
  };
  for (const auto& [file, expected] : cases) {
    Configure(file);
    DebugHandle_t* handle = Register();
    EXPECT_EQ(Console(handle), expected) << file;
    EXPECT_EQ(DebugUnRegisterModule(handle), STATUS_SUCCESS);
  }
}

TEST_F(Trace, HeaderAndBodyHaveTheirOrderAndLimits) {
  Configure("Lib:TraceType<EnInPaErEx>");
  DebugHandle_t* handle = Register();
  sim::Fail(sim::Call::ReadPerformanceCounter);
  EXPECT_EQ(Console(handle, TRACE_ALL, nullptr, 12345678),
            "\n Info  PARAM  **ERROR**  -->  <--  Fn:(null) Ln:123456 TS:NA \nfailed");
  const std::string longText(300, 'x');
  EXPECT_EQ(Console(handle, TRACE_INFO, longText.c_str(), 1, longText),
            ("\n Info  Fn:" + longText).substr(0, 255) + " \n" + longText.substr(0, 254));
  DebugUnRegisterModule(handle);
}

TEST_F(Trace, LevelsChangeUnlessLocked) {
  Configure("Global:TraceType<Er>\nLocked:DebugFlagsType<Lo>");
  DebugHandle_t* open = Register();
  DebugHandle_t* locked = Register("Locked");
  EXPECT_EQ(DebugSetTraceLevel(open, 64, 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(DebugSetTraceLevel(open, TRACE_ALL, 0), STATUS_SUCCESS);
  EXPECT_EQ(DebugSetTraceLevel(open, TRACE_WARN, 1), STATUS_SUCCESS);
  EXPECT_EQ(DebugSetTraceLevel(locked, TRACE_ALL, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Console(open), "");
  EXPECT_NE(Console(open, TRACE_WARN), "");
  EXPECT_NE(Console(locked), "");
  DebugUnRegisterModule(open);
  DebugUnRegisterModule(locked);
}

TEST_F(Trace, RecordsGoToTheModuleLogAndTheSharedLog) {
  Configure(
      "Global:TraceType<Al>\nGlobal:OutputType<Fi>\nGlobal:TraceFormatType<No>\nGlobal:FileName<all.log>\n"
      "Global:SyncFlag<Y>\nLib:FileName<lib.log>\nLib:DebugFlagsType<SyLg>\nMute:FileName<mute.log>\n"
      "Mute:DebugFlagsType<Sy>\nBroken:FileName<missing/broken.log>");
  DebugHandle_t* lib = Register();
  DebugHandle_t* mute = lib;
  EXPECT_EQ(DebugRegisterModule("Broken", &mute), STATUS_FAILURE);
  EXPECT_EQ(mute, nullptr);
  mute = Register("Mute");
  EXPECT_EQ(Console(lib, TRACE_INFO, "", 0, "one"), "");
  EXPECT_EQ(Console(mute, TRACE_INFO, "", 0, "two"), "");
  EXPECT_EQ(Log("all.log"), "\n \none\n \ntwo");
  EXPECT_EQ(Log("lib.log"), "\n \none");
  EXPECT_EQ(Log("mute.log"), "");
  DebugUnRegisterModule(lib);
  DebugUnRegisterModule(mute);
}

TEST_F(Trace, ModulesThatNameOneFileShareIt) {
  const std::string common = "Global:TraceType<Al>\nGlobal:OutputType<Fi>\nGlobal:TraceFormatType<No>\n";
  std::filesystem::create_directory(m_Folder.Path() / "sub");
  // MinGW makes no links; there the third name is merely relative to the current folder.
  std::error_code noLinks;
  std::filesystem::create_symlink("one.log", m_Folder.Path() / "link.log", noLinks);
  const std::string third = noLinks ? "./one.log" : "link.log";
  // The module's own file, named in another way by a second module, by a third and by the Global entry.
  Configure(common + "Lib:FileName<one.log>\nOther:FileName<sub/../one.log>\nThird:FileName<" + third + ">\n" +
            "Fourth:FileName<" + (m_Folder.Path() / "one.log").string() + ">\nFourth:DebugFlagsType<No>\n" +
            "Global:FileName<./sub//../one.log>");
  DebugHandle_t* handles[] = {Register(), Register("Other"), Register("Third"), Register("Fourth")};
  for (size_t i = 0; i < std::size(handles); ++i) Console(handles[i], TRACE_INFO, "", 0, std::to_string(i));
  for (DebugHandle_t* handle : handles) DebugUnRegisterModule(handle);
  // Each record once for the module's log, once for the shared one; Fourth writes no module log.
  EXPECT_EQ(Log("one.log"), "\n \n0\n \n0\n \n1\n \n1\n \n2\n \n2\n \n3");
}

// A relative name is taken in the current folder of the moment, also within one reading of the file: two modules that
// give one name from two folders write two files.
TEST_F(Trace, ARelativeNameIsTakenInTheCurrentFolder) {
  const std::string common = "Global:TraceType<Al>\nGlobal:OutputType<Fi>\nGlobal:TraceFormatType<No>\n";
  std::filesystem::create_directory(m_Folder.Path() / "sub");
  Configure(common + "Lib:FileName<lib.log>\nOther:FileName<lib.log>");
  DebugHandle_t* lib = Register();
  std::filesystem::current_path(m_Folder.Path() / "sub");
  DebugHandle_t* other = Register("Other");
  std::filesystem::current_path(m_Folder.Path());
  Console(lib, TRACE_INFO, "", 0, "lib");
  Console(other, TRACE_INFO, "", 0, "other");
  DebugUnRegisterModule(lib);
  DebugUnRegisterModule(other);
  EXPECT_EQ(Log("lib.log"), "\n \nlib");
  EXPECT_EQ(Log("sub/lib.log"), "\n \nother");
}

// A host may start the module again after a failed start, which leaves the trace library idle in between. The records
// of the failure stay in the logs, whatever the name by which the next reading of the file gives them; what an earlier
// process left there does not.
TEST_F(Trace, LogsAreContinuedAfterTheLastUnregistrationAndStartedAfreshByTheProcess) {
  m_Folder.Write("lib.log", "earlier process");
  m_Folder.Write("all.log", "earlier process");
  const std::string common = "Global:TraceType<Al>\nGlobal:OutputType<Fi>\nGlobal:TraceFormatType<No>\n";
  std::vector<std::pair<std::string, std::string>> lives = {
      {"lib.log", "all.log"}, {"./lib.log", "sub/../all.log"}, {(m_Folder.Path() / "lib.log").string(), "all.log"}};
#ifdef _WIN32
  // Where names that differ only in case name one file.
  lives.emplace_back("LIB.log", "sub/../All.LOG");
#endif
  std::filesystem::create_directory(m_Folder.Path() / "sub");
  std::string records;
  for (size_t life = 0; life < lives.size(); ++life) {
    Configure(common + "Lib:FileName<" + lives[life].first + ">\nGlobal:FileName<" + lives[life].second + ">");
    DebugHandle_t* handle = Register();
    Console(handle, TRACE_ERROR, "", 0, std::to_string(life));
    EXPECT_EQ(DebugUnRegisterModule(handle), STATUS_SUCCESS);
    records += "\n \n" + std::to_string(life);
  }
  EXPECT_EQ(Log("lib.log"), records);
  EXPECT_EQ(Log("all.log"), records);

  // The same name in another current folder is another file, new to the process.
  m_Folder.Write("sub/lib.log", "earlier process");
  std::filesystem::current_path(m_Folder.Path() / "sub");
  Configure("Lib:TraceType<Al>\nLib:OutputType<Fi>\nLib:TraceFormatType<No>\nLib:FileName<lib.log>");
  DebugHandle_t* handle = Register();
  Console(handle, TRACE_ERROR, "", 0, "3");
  DebugUnRegisterModule(handle);
  std::filesystem::current_path(m_Folder.Path());
  EXPECT_EQ(Log("sub/lib.log"), "\n \n3");
}

TEST_F(Trace, ALongFileIsReadInLittleTime) {
  // Each line a module of its own, which makes every search look through all the modules before it.
  std::string text;
  constexpr int kLines = 8000;
  for (int line = 0; line < kLines; ++line) text += "Module" + std::to_string(line) + ":TraceType<In>\n";
  Configure(text + "Lib:TraceType<Er>\nModule7999:TraceType<Er>");
  const auto start = std::chrono::steady_clock::now();
  DebugHandle_t* handle = Register();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A thousand times what it takes with the sanitizers: every trace call of every thread waits for this.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  RecordProperty("ReadMilliseconds", std::to_string(elapsed / std::chrono::milliseconds(1)));
  EXPECT_NE(Console(handle), "");
  DebugHandle_t* last = Register("Module7999");
  EXPECT_NE(Console(last), "");
  EXPECT_EQ(Console(last, TRACE_INFO), "");
  DebugUnRegisterModule(last);
  DebugUnRegisterModule(handle);
}

TEST_F(Trace, RegistrationsAreCountedAndTheFileIsReadOncePerBusyPeriod) {
  Configure("");
  DebugHandle_t* handle = Register();
  Configure("Global:TraceType<Al>");
  EXPECT_EQ(Register(), handle);
  DebugHandle_t* other = Register("Other");
  EXPECT_EQ(Console(other), "");
  EXPECT_EQ(DebugUnRegisterModule(handle), STATUS_SUCCESS);
  EXPECT_EQ(Console(handle), "");
  EXPECT_EQ(DebugUnRegisterModule(handle), STATUS_SUCCESS);
  EXPECT_EQ(DebugTrace(handle, "", "", 0, TRACE_ERROR, "gone"), STATUS_FAILURE);
  EXPECT_EQ(DebugUnRegisterModule(handle), STATUS_FAILURE);
  EXPECT_EQ(DebugUnRegisterModule(other), STATUS_SUCCESS);

  handle = Register();
  EXPECT_NE(Console(handle), "");
  DebugUnRegisterModule(handle);
}

TEST_F(Trace, ARecordOutlivesTheLastUnregistration) {
  Configure("Lib:TraceType<Al>\nLib:OutputType<Fi>\nLib:TraceFormatType<Ti>\nLib:FileName<lib.log>");
  DebugHandle_t* handle = Register();
  // The time stamp is taken after the lock is released and before anything is written.
  sim::OnCall(sim::Call::ReadPerformanceCounter,
              [handle] { std::thread([handle] { EXPECT_EQ(DebugUnRegisterModule(handle), STATUS_SUCCESS); }).join(); });
  EXPECT_EQ(DebugTrace(handle, "", "", 0, TRACE_INFO, "late"), STATUS_SUCCESS);
  EXPECT_EQ(Log("lib.log"), "\n TS:5000 late");
}

TEST_F(Trace, TracingRacesRegistration) {
  Configure("Lib:TraceType<Al>\nLib:OutputType<Fi>\nLib:FileName<lib.log>");
  TraceModule module;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    while (!done) TRACE(module, TRACE_INFO, "busy");
  });
  for (int round = 0; round < 200; ++round) {
    EXPECT_EQ(module.Register("Lib"), STATUS_SUCCESS);
    std::this_thread::yield();
    module.Unregister();
  }
  done = true;
  writer.join();
}

}  // namespace
