#include "Redirection.h"

#include <malloc.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Adapters.h"
#include "Simulator.h"

namespace host {

namespace {

// The loader's lock and the lock of the process's own block of data (its current folder and environment), which Wine's
// exit takes in that order before it kills the other threads. Windows has no header for them.
using LockLoaderFunction = LONG NTAPI(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using LockProcessBlockFunction = void NTAPI();

struct ExitLocks {
  LockLoaderFunction* lockLoader;
  LockProcessBlockFunction* lockProcessBlock;
};

// Looked up when the handler is registered, because a lookup at exit would take the loader's lock unguarded.
ExitLocks FindExitLocks() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) throw std::runtime_error("cannot find ntdll.dll");
  const auto find = [ntdll](const char* name) {
    const FARPROC function = GetProcAddress(ntdll, name);
    if (function == nullptr) throw std::runtime_error(std::string("ntdll.dll has no ") + name);
    return reinterpret_cast<void*>(function);
  };
  return {reinterpret_cast<LockLoaderFunction*>(find("LdrLockLoaderLock")),
          reinterpret_cast<LockProcessBlockFunction*>(find("RtlAcquirePebLock"))};
}

const ExitLocks& Locks() {
  static const ExitLocks locks = FindExitLocks();
  return locks;
}

// Runs while every thread still lives. Next the system takes the loader's lock and the process block's, kills the other
// threads wherever they stand, and then the module closes its drivers on this thread. So this thread takes for good
// every lock that the rest of the exit needs: no other thread can die holding one, and this one never has to wake a
// dead waiter, which can spin for ever in Wine. It takes them in the system's own order, the simulator's first, since
// a thread inside it may take any of the others, and the heaps' last, since a thread may allocate while it holds the
// loader's lock or the process block's, as one that loads a library does. Taking a heap first would wait for ever for
// such a thread, which waits for that heap.
void PrepareForExit() {
  sim::ReserveForExit();
  ULONG_PTR cookie = 0;
  Locks().lockLoader(0, nullptr, &cookie);
  Locks().lockProcessBlock();
  HeapLock(reinterpret_cast<HANDLE>(_get_heap_handle()));
  HeapLock(GetProcessHeap());
}

void Overwrite(void** address, void* function) {
  DWORD protection = 0;
  if (!VirtualProtect(address, sizeof(*address), PAGE_READWRITE, &protection)) {
    throw std::runtime_error("cannot change the module's import table");
  }
  *address = function;
  VirtualProtect(address, sizeof(*address), protection, &protection);
}

}  // namespace

void RedirectImports(const LoadedModule& module) {
  Locks();
  [[maybe_unused]] static const int registered = std::atexit(PrepareForExit);

  Adapters adapters;
  for (const auto area :
       {CounterAdapters, DeviceAdapters, GraphicsAdapters, ProcessorAdapters, RegistryAdapters, ServiceAdapters}) {
    adapters.merge(area());
  }
  for (const LoadedModule::Import& import : module.Imports()) {
    const auto adapter = adapters.find(import.function);
    if (adapter != adapters.end()) Overwrite(import.address, adapter->second);
  }
}

}  // namespace host
