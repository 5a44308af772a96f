// The six functions that a provider module exports. Any thread may call them.
#pragma once

#include <cstdint>

#include "OvrInterfaces.h"

extern "C" {

IProviderApi* ProviderApiCreate() noexcept(false);
// Ignores null.
void ProviderApiDestroy(IProviderApi* api);
uint32_t ProviderApiRevision();

// The version of the SDK that the module was built against: four 16-bit fields, the major number highest.
uint64_t GetDllVersion();
uint32_t GetDllBuildType();
// The "module_properties" document, which the module keeps. Throws Ovr::OvrException when it cannot find its own file.
const char* GetDllProperties() noexcept(false);
}
