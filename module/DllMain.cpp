// The entry point. It runs under the loader's lock.
#include <windows.h>

#include "ModuleEnd.h"
#include "ModulePin.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
    PinModule();
  } else if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    EndWithProcess();
  } else if (reason == DLL_PROCESS_DETACH) {
    EndByUnload();
  }
  return TRUE;
}
