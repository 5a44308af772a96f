// A host that loads the module from the path that it is given, frees it once, and ends with 0 when the module is still
// loaded. A copy of the module that stays loaded in a test's own process could not be deleted until that process ends.
//   FreeingHost PATH

#include <windows.h>
// This needs Windows' main header first.
#include <shellapi.h>

#include <cstdio>
#include <memory>

namespace {
constexpr int kUsage = 2;
constexpr int kCannotLoad = 3;
constexpr int kCannotFree = 4;
constexpr int kUnloaded = 5;
}  // namespace

int main() {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> arguments(CommandLineToArgvW(GetCommandLineW(), &count),
                                                                LocalFree);
  if (arguments == nullptr || count != 2) return kUsage;

  const HMODULE module = LoadLibraryW(arguments.get()[1]);
  if (module == nullptr) {
    std::fprintf(stderr, "LoadLibraryW failed with %lu\n", GetLastError());
    return kCannotLoad;
  }
  if (!FreeLibrary(module)) {
    std::fprintf(stderr, "FreeLibrary failed with %lu\n", GetLastError());
    return kCannotFree;
  }
  if (GetModuleHandleW(L"TorvikProvider.dll") != module) {
    std::fprintf(stderr, "the module is no longer loaded after FreeLibrary\n");
    return kUnloaded;
  }
  return 0;
}
