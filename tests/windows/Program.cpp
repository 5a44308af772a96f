#include "Program.h"

#include <windows.h>

#include <memory>
#include <stdexcept>

#include "LoadedModule.h"

namespace {

using OwnedHandle = std::unique_ptr<void, decltype(&CloseHandle)>;

OwnedHandle CreateInheritableFile(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  return {CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr),
          CloseHandle};
}

}  // namespace

std::filesystem::path Built(const std::string& name) { return host::ProgramFolder() / name; }

Outcome RunProgram(const std::filesystem::path& program, const std::wstring& arguments, const TempFolder& folder) {
  const OwnedHandle output = CreateInheritableFile(folder.Path() / "output");
  const OwnedHandle errors = CreateInheritableFile(folder.Path() / "errors");
  STARTUPINFOW startup{
      .cb = sizeof(startup), .dwFlags = STARTF_USESTDHANDLES, .hStdOutput = output.get(), .hStdError = errors.get()};
  std::wstring commandLine = L"\"" + program.wstring() + L"\" " + arguments;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.Path().c_str(), &startup,
                      &started)) {
    throw std::runtime_error("cannot start " + program.string());
  }
  const OwnedHandle process(started.hProcess, CloseHandle), thread(started.hThread, CloseHandle);

  DWORD status = 0;
  WaitForSingleObject(process.get(), INFINITE);
  GetExitCodeProcess(process.get(), &status);
  return {status, folder.Read("output"), folder.Read("errors")};
}
