// Puts a loaded module on the simulated machine, without changing its file.
#pragma once

#include "LoadedModule.h"

namespace host {

// Points the module's imports for drivers, services, the registry and the device tree, processors and affinity,
// counters, adapters and firmware at the simulator, for good. The loader, threads, clocks, windows, sections, files,
// power information and WMI stay real. Call it before the module does any work; sim::Boot may come before or after.
//
// When the process begins to exit, the simulator, the loader, the process block and the heaps are reserved for the
// exiting thread, on which the module then closes its drivers. So release no provider from the destructor of a static
// object: its workers could not end.
void RedirectImports(const LoadedModule& module);

}  // namespace host
