// Functions with the signatures of Windows' own that are served by the simulator. Any thread may call them.
//
// The simulator sees only what the system interfaces pass. Every other argument is checked here, and refused when the
// system or the driver would refuse it or when the simulator could not honour it.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "SystemTypes.h"

namespace host {

// By the name of the import that each replaces.
using Adapters = std::map<std::string, void*>;

Adapters CounterAdapters();
Adapters DeviceAdapters();
Adapters GraphicsAdapters();
Adapters ProcessorAdapters();
Adapters RegistryAdapters();
Adapters ServiceAdapters();

// The row for the function Simulated<name>, which must have exactly the signature of <name>.
#define ADAPTER(name) \
  { #name, reinterpret_cast < void*>(static_cast <decltype(&::name)>(Simulated##name)) }

inline std::u16string Text(const wchar_t* text) {
  return text != nullptr ? reinterpret_cast<const char16_t*>(text) : u"";
}

// The result of a call that returns its status as a signed number.
inline LONG Signed(sys::Error error) { return static_cast<LONG>(error); }

// The result of a call that leaves its failure in the last-error code.
inline BOOL Succeeds(sys::Error error) {
  if (error != sys::kOk) SetLastError(error);
  return error == sys::kOk;
}

}  // namespace host
