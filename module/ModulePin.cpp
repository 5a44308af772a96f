#include "ModulePin.h"

#include <array>
#include <new>
#include <string>

#include "ProcessState.h"
#include "SystemModule.h"

namespace {

// The longest path that Windows allows, with its terminating zero.
constexpr size_t kLongestModulePath = 32768;

struct Pin {
  sys::ModuleReference reference;
};

// The module's full path, or an empty text when it cannot be read whole. Most paths fit the first buffer; a longer
// one is read again with room for the longest.
std::u16string ReadOwnPath(sys::Handle module) {
  std::array<char16_t, kModulePathCapacity> path{};
  const uint32_t length = sys::GetModulePath(module, path);
  if (length == 0) return {};
  if (length < path.size()) return {path.data(), length};

  std::u16string longPath(kLongestModulePath, u'\0');
  const uint32_t longLength = sys::GetModulePath(module, longPath);
  if (longLength == 0 || longLength >= longPath.size()) return {};
  longPath.resize(longLength);
  return longPath;
}

}  // namespace

void PinModule() {
  sys::ModuleReference& pin = ProcessWide<Pin>().reference;
  sys::Handle module = nullptr;
  if (pin || sys::FindOwnModule(module) != sys::kOk) return;
  try {
    const std::u16string path = ReadOwnPath(module);
    if (!path.empty()) sys::LoadModule(path, pin);
  } catch (const std::bad_alloc&) {
    // Nothing may be thrown at the loader.
  }
}

void UnpinModule() { ProcessWide<Pin>().reference = {}; }
