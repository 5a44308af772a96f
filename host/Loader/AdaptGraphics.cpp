// The graphics kernel's calls, which the module looks up at run time. Their structures are read by offset, so that a
// mistake in the module's declarations is not repeated here.
#include <cstring>
#include <string_view>

#include "Adapters.h"
#include "SystemCounters.h"

namespace host {

namespace {

constexpr sys::Error kStatusInvalidParameter = 0xC000000D;

template <class T>
T Get(const uint8_t* structure, size_t offset) {
  T value;
  std::memcpy(&value, structure + offset, sizeof(T));
  return value;
}

void PutWord(uint8_t* structure, size_t offset, uint32_t value) {
  std::memcpy(structure + offset, &value, sizeof(value));
}

sys::Handle AdapterOf(const uint8_t* request) {
  return reinterpret_cast<sys::Handle>(uintptr_t{Get<uint32_t>(request, 0)});
}

// The module's own library is the real one, so the simulator's is held only for a call.
sys::Error FindEnumerator(sys::GraphicsLibrary& library, sys::Handle& enumerator) {
  if (const sys::Error error = sys::LoadGraphicsLibrary(library)) return error;
  return sys::FindAdapterEnumerator(library.Get(), enumerator);
}

sys::Error WINAPI EnumAdapters(uint8_t* request) {
  constexpr size_t kFilter = 0, kCount = 8, kEntries = 16;
  constexpr size_t kEntrySize = 20, kHandle = 0, kLuidLow = 4, kLuidHigh = 8;
  constexpr uint64_t kIncludeComputeOnly = 1;

  sys::GraphicsLibrary library;
  sys::Handle enumerator = nullptr;
  if (const sys::Error error = FindEnumerator(library, enumerator)) return error;

  auto* entry = Get<uint8_t*>(request, kEntries);
  if (entry == nullptr) {
    uint32_t count = 0;
    const sys::Error error = sys::CountAdapters(enumerator, count);
    PutWord(request, kCount, count);
    return error;
  }

  // The simulator cannot leave the compute-only adapters out.
  if (Get<uint64_t>(request, kFilter) != kIncludeComputeOnly) return kStatusInvalidParameter;
  std::vector<sys::Adapter> adapters;
  if (const sys::Error error = sys::ListAdapters(enumerator, Get<uint32_t>(request, kCount), adapters)) return error;
  for (sys::Adapter& adapter : adapters) {
    std::memset(entry, 0, kEntrySize);
    PutWord(entry, kHandle, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(adapter.handle.Release())));
    PutWord(entry, kLuidLow, adapter.luidLow);
    PutWord(entry, kLuidHigh, adapter.luidHigh);
    entry += kEntrySize;
  }
  PutWord(request, kCount, static_cast<uint32_t>(adapters.size()));
  return sys::kOk;
}

sys::Error WINAPI QueryAdapterInfo(const uint8_t* request) {
  constexpr size_t kType = 4, kData = 8, kSize = 16;
  constexpr uint32_t kAddressType = 6, kAddressSize = 12, kBus = 0, kDevice = 4, kFunction = 8;
  constexpr uint32_t kDescriptionType = 65, kDescriptionUnits = 4096;

  const auto type = Get<uint32_t>(request, kType);
  const auto size = Get<uint32_t>(request, kSize);
  auto* data = Get<uint8_t*>(request, kData);
  if (type == kAddressType && size == kAddressSize) {
    sys::PciLocation location;
    if (const sys::Error error = sys::GetAdapterLocation(AdapterOf(request), location)) return error;
    PutWord(data, kBus, location.bus);
    PutWord(data, kDevice, location.device);
    PutWord(data, kFunction, location.function);
    return sys::kOk;
  }
  if (type == kDescriptionType && size == kDescriptionUnits * sizeof(char16_t)) {
    std::u16string description;
    if (const sys::Error error = sys::GetAdapterDescription(AdapterOf(request), description)) return error;
    description.resize(kDescriptionUnits);
    std::memcpy(data, description.data(), size);
    return sys::kOk;
  }
  return kStatusInvalidParameter;
}

sys::Error WINAPI CloseAdapter(const uint8_t* request) { return sys::CloseAdapter(AdapterOf(request)); }

void* FindThunk(std::string_view name) {
  if (name == "D3DKMTQueryAdapterInfo") return reinterpret_cast<void*>(QueryAdapterInfo);
  if (name == "D3DKMTCloseAdapter") return reinterpret_cast<void*>(CloseAdapter);

  sys::GraphicsLibrary library;
  sys::Handle enumerator = nullptr;
  const sys::Error error = name == "D3DKMTEnumAdapters3" ? FindEnumerator(library, enumerator) : ERROR_PROC_NOT_FOUND;
  library = {};
  return Succeeds(error) ? reinterpret_cast<void*>(EnumAdapters) : nullptr;
}

FARPROC WINAPI SimulatedGetProcAddress(HMODULE library, LPCSTR name) {
  if (library != GetModuleHandleW(L"gdi32.dll") || IS_INTRESOURCE(name)) return GetProcAddress(library, name);
  return reinterpret_cast<FARPROC>(FindThunk(name));
}

}  // namespace

Adapters GraphicsAdapters() { return {ADAPTER(GetProcAddress)}; }

}  // namespace host
