#include "Redirection.h"

#include <cstdlib>
#include <stdexcept>

#include "Adapters.h"
#include "Simulator.h"

namespace host {

namespace {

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
  [[maybe_unused]] static const int registered = std::atexit(sim::ReserveForExit);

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
