// A host on the simulated machine that exits while another of its threads loads and frees a library, and so holds the
// loader's lock and waits for a heap's now and then.
//   LoadingHost

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Redirection.h"

namespace {
constexpr int kNeverLoaded = 3;
constexpr std::chrono::seconds kLoadLimit{30};
// Between a free and the next load, so that a thread waiting for the loader's lock gets it: taking it again at once
// would keep it from a waiter for seconds. A load and a free take some 20 ms.
constexpr std::chrono::milliseconds kPause{1};
}  // namespace

int main() {
  const host::LoadedModule module(host::ProgramFolder() / "TestModule.dll");
  host::RedirectImports(module);

  static std::atomic<bool> loaded = false;
  std::thread([] {
    for (;;) {
      const HMODULE library = LoadLibraryW(L"wbemprox.dll");
      if (library == nullptr) continue;
      loaded = true;
      FreeLibrary(library);
      std::this_thread::sleep_for(kPause);
    }
  }).detach();

  const auto deadline = std::chrono::steady_clock::now() + kLoadLimit;
  while (!loaded) {
    if (std::chrono::steady_clock::now() > deadline) return kNeverLoaded;
    std::this_thread::yield();
  }
  std::exit(EXIT_SUCCESS);
}
