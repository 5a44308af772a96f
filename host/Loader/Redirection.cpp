#include "Redirection.h"

#include <malloc.h>

#include <cstdlib>
#include <stdexcept>

#include "Adapters.h"
#include "Simulator.h"

namespace host {

namespace {

// Runs while every thread still lives. Next the system kills them wherever they stand, and then the module closes its
// drivers on this thread. So this thread takes the simulator's lock and the heaps' locks for good: no other thread can
// die holding one, and this one never has to wake a dead waiter, which can spin for ever in Wine. The heaps come
// second, because a thread inside the simulator may still need them.
void PrepareForExit() {
  sim::ReserveForExit();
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
