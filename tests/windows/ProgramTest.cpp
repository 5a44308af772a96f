// The runner of this build's programs.
#include <gmock/gmock.h>
#include <windows.h>

#include <chrono>
#include <stdexcept>

#include "Program.h"

namespace {

using testing::AllOf;
using testing::HasSubstr;

TEST(Programs, OneThatDoesNotEndIsEndedAtItsLimitAndSaysWhatItWrote) {
  // The probe says that it has started and then waits for an hour.
  constexpr std::chrono::milliseconds kLimit(1500);
  const TempFolder folder;
  const auto start = std::chrono::steady_clock::now();
  try {
    RunProgram(Built("WrapperProbe.exe"), L"noted wait", folder, kLimit);
    ADD_FAILURE() << "the waiting probe ended";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), AllOf(HasSubstr("WrapperProbe.exe noted wait did not end within 1500 ms, and was ended"),
                                    HasSubstr("standard error:\nnoted started")));
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kLimit);
  EXPECT_LT(waited, kLimit + std::chrono::seconds(10));
  // Nothing holds the program's standard error any more: its process has ended.
  const HANDLE errors =
      CreateFileW((folder.Path() / "errors").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(errors, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(errors);
  // Its start, in the file that it was given, with the line end of a Windows text file.
  EXPECT_EQ(folder.Read("noted"), "started\r\n");
}

TEST(Programs, ARunIsNamedByItsProgramAndItsArgumentsIfItHasAny) {
  EXPECT_EQ(Invocation(Built("WrapperProbe.exe"), L"noted wait"), "WrapperProbe.exe noted wait");
  EXPECT_EQ(Invocation(Built("LoadingHost.exe"), L""), "LoadingHost.exe");
}

}  // namespace
