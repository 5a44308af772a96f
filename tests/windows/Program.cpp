/*
 * Starts a program with its output and errors going to two files in the test's folder, waits for
 * it up to a limit, and gives back its status and what both files hold. With files in place of
 * pipes, nobody has to read while the program runs, however much it writes.
 */
#include "Program.h"

#include <windows.h>

#include <memory>
#include <stdexcept>

#include "LoadedModule.h"

namespace {

using OwnedHandle = std::unique_ptr<void, decltype(&CloseHandle)>;

// The status of a program that the test ended, and how long the end may take.
constexpr UINT kEndedStatus = 0xE0D;
constexpr DWORD kEndLimitMs = 10'000;

OwnedHandle CreateInheritableFile(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  // Sharing for reading lets the folder read the files back while the handles here are still open.
  return {CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr),
          CloseHandle};
}

std::string Written(const TempFolder& folder) {
  return "standard output:\n" + folder.Read("output") + "\nstandard error:\n" + folder.Read("errors");
}

}  // namespace

std::filesystem::path Built(const std::string& name) { return host::ProgramFolder() / name; }

std::string Invocation(const std::filesystem::path& program, const std::wstring& arguments) {
  std::string named = program.filename().string();
  if (!arguments.empty()) named += " " + std::filesystem::path(arguments).string();
  return named;
}

Outcome RunProgram(const std::filesystem::path& program, const std::wstring& arguments, const TempFolder& folder,
                   std::chrono::milliseconds limit) {
  const OwnedHandle output = CreateInheritableFile(folder.Path() / "output");
  const OwnedHandle errors = CreateInheritableFile(folder.Path() / "errors");
  STARTUPINFOW startup{
      .cb = sizeof(startup), .dwFlags = STARTF_USESTDHANDLES, .hStdOutput = output.get(), .hStdError = errors.get()};
  // CreateProcessW may write into the command line, so it gets a buffer of its own. The quotes
  // keep a program path with spaces in one piece.
  std::wstring commandLine = L"\"" + program.wstring() + L"\" " + arguments;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.Path().c_str(), &startup,
                      &started)) {
    throw std::runtime_error("cannot start " + program.string());
  }
  // Both handles are owned before the wait, so they are closed on the path that throws as well.
  const OwnedHandle process(started.hProcess, CloseHandle), thread(started.hThread, CloseHandle);

  if (WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT) {
    TerminateProcess(process.get(), kEndedStatus);
    // TerminateProcess returns before the process is gone, so a second wait finds out whether it
    // ended. Only then does the message quote the files.
    const bool ended = WaitForSingleObject(process.get(), kEndLimitMs) == WAIT_OBJECT_0;
    throw std::runtime_error(Invocation(program, arguments) + " did not end within " + std::to_string(limit.count()) +
                             " ms" + (ended ? ", and was ended" : ", and could not be ended") + "; it wrote\n" +
                             Written(folder));
  }
  DWORD status = 0;
  GetExitCodeProcess(process.get(), &status);
  return {status, folder.Read("output"), folder.Read("errors")};
}
