#include "ModulePin.h"

#include <array>
#include <new>

#include "ProcessState.h"
#include "SystemModule.h"

namespace {
struct Pin {
  sys::ModuleReference reference;
};
}  // namespace

void PinModule() {
  sys::ModuleReference& pin = ProcessWide<Pin>().reference;
  sys::Handle module = nullptr;
  if (pin || sys::FindOwnModule(module) != sys::kOk) return;

  std::array<char16_t, kModulePathCapacity> path{};
  const uint32_t length = sys::GetModulePath(module, path);
  if (length == 0 || length >= path.size()) return;
  try {
    sys::LoadModule({path.data(), length}, pin);
  } catch (const std::bad_alloc&) {
    // Nothing may be thrown at the loader.
  }
}

void UnpinModule() { ProcessWide<Pin>().reference = {}; }
