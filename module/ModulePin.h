// The module's reference to itself, which keeps a host's FreeLibrary from unloading code that threads still run.
// Only the entry point calls these, so the loader's lock serialises them.
#pragma once

#include <cstddef>

// The characters of the module's path, with the terminating zero, that a first reading of it has room for.
constexpr size_t kModulePathCapacity = 260;

// Whatever the length of the module's path. Fails silently: the module then runs unpinned.
void PinModule();
void UnpinModule();
