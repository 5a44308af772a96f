// The entry point. It runs under the loader's lock.
#include <windows.h>

#include "ModulePin.h"
#include "ProcessState.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
    PinModule();
  } else if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    // The process is exiting, and this is its last thread.
    osBeginProcessExit();
    UnpinModule();
  }
  return TRUE;
}
