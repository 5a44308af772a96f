// A host on the simulated machine that exits while another of its threads is inside the system, holding one of the
// locks that the exit takes and waiting for a heap's now and then. By default that thread loads and frees a library,
// and so holds the loader's lock; with `folder` it sets the current folder, and so holds the process block's.
//   LoadingHost [folder]

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "Redirection.h"

namespace {
constexpr int kUsage = 2;
constexpr int kNeverStarted = 3;
constexpr int kNoFolder = 4;
constexpr std::chrono::seconds kStartLimit{30};
// Between a free and the next load, so that a thread waiting for the loader's lock gets it: taking it again at once
// would keep it from a waiter for seconds. A load and a free take some 20 ms.
constexpr std::chrono::milliseconds kPause{1};

// Set once the other thread has done its work a first time, so that the exit meets it at work.
std::atomic<bool> started = false;

void LoadAndFree() {
  for (;;) {
    const HMODULE library = LoadLibraryW(L"wbemprox.dll");
    if (library == nullptr) continue;
    started = true;
    FreeLibrary(library);
    std::this_thread::sleep_for(kPause);
  }
}

// Holds the process block's lock, and allocates from the process's heap while it does, nearly all the time. Unlike a
// load, this needs no pause for a waiter to get the lock between two calls.
void SetFolder(const std::wstring& folder) {
  for (;;) {
    if (SetCurrentDirectoryW(folder.c_str())) started = true;
  }
}

std::wstring CurrentFolder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}
}  // namespace

int main(int argc, char** argv) {
  const bool setsFolder = argc == 2 && std::string_view(argv[1]) == "folder";
  if (argc > 2 || (argc == 2 && !setsFolder)) return kUsage;
  const host::LoadedModule module(host::ProgramFolder() / "TestModule.dll");
  host::RedirectImports(module);

  if (setsFolder) {
    std::wstring folder = CurrentFolder();
    if (folder.empty()) return kNoFolder;
    std::thread(SetFolder, std::move(folder)).detach();
  } else {
    std::thread(LoadAndFree).detach();
  }

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!started) {
    if (std::chrono::steady_clock::now() > deadline) return kNeverStarted;
    std::this_thread::yield();
  }
  std::exit(EXIT_SUCCESS);
}
