// What the module tells a host about the classes in its factory table, and where their nodes belong.
#pragma once

namespace Ovr {

// A "provider_manifest" document.
extern const char* const ProviderManifest;

}  // namespace Ovr
