// Finding the graphics adapter and the NPU, and the LUIDs by which their counter instances are named.

#include <array>
#include <cstdio>

#include "PerformanceCounter.h"

namespace {

constexpr char16_t kFirstNonAscii = 0x80;
constexpr char16_t kSurrogateKindBits = 0xFC00;
constexpr char16_t kHighSurrogate = 0xD800;
constexpr char16_t kLowSurrogate = 0xDC00;

// Every character outside ASCII becomes one question mark.
std::string AdapterName(std::u16string_view description) {
  std::string name;
  char16_t previous = 0;
  for (const char16_t unit : description) {
    const bool endsPair =
        (previous & kSurrogateKindBits) == kHighSurrogate && (unit & kSurrogateKindBits) == kLowSurrogate;
    if (!endsPair) name += unit < kFirstNonAscii ? static_cast<char>(unit) : '?';
    previous = unit;
  }
  return name;
}

std::string LuidText(const sys::Adapter& adapter) {
  std::array<char, sizeof("0x00000000_0x00000000")> text;
  std::snprintf(text.data(), text.size(), "0x%08X_0x%08X", adapter.luidHigh, adapter.luidLow);
  return text.data();
}

}  // namespace

Status_t PerformanceCounter::InitializeDeviceCache() {
  if (m_DeviceCacheReady) {
    TRACE(m_Trace, TRACE_INFO, " Device cache already initialized");
    return STATUS_SUCCESS;
  }
  const Status_t status = LoadAdapterEnumerator();
  if (status != STATUS_SUCCESS) return status;
  if (EnumerateAdapters(m_GpuDevices) != STATUS_SUCCESS) {
    TRACE(m_Trace, TRACE_WARN, "\n Failed to enumerate GPU devices");
  }
  if (EnumerateAdapters(m_NpuDevices) != STATUS_SUCCESS) {
    TRACE(m_Trace, TRACE_WARN, "\n Failed to enumerate NPU devices");
  }
  m_DeviceCacheReady = true;
  TRACE(m_Trace, TRACE_INFO, " GPU devices: %d, NPU devices: %d", static_cast<int>(m_GpuDevices.luidByName.size()),
        static_cast<int>(m_NpuDevices.luidByName.size()));
  return STATUS_SUCCESS;
}

// Holds the library and its entry point both or neither, so that a failure is tried again.
Status_t PerformanceCounter::LoadAdapterEnumerator() {
  if (m_GraphicsLibrary) return STATUS_SUCCESS;
  if (sys::LoadGraphicsLibrary(m_GraphicsLibrary) != sys::kOk) {
    return TRACE_FAILURE(m_Trace, STATUS_FAILURE, "\n LoadLibraryA failed for gdi32.dll");
  }
  if (sys::FindAdapterEnumerator(m_GraphicsLibrary.Get(), m_AdapterEnumerator) != sys::kOk) {
    m_GraphicsLibrary = {};
    return TRACE_FAILURE(m_Trace, STATUS_FAILURE, "\n GetProcAddress failed for D3DKMTEnumAdapters3");
  }
  return STATUS_SUCCESS;
}

Status_t PerformanceCounter::EnumerateAdapters(DeviceMap& devices) {
  uint32_t count = 0;
  std::vector<sys::Adapter> adapters;
  if (LoadAdapterEnumerator() != STATUS_SUCCESS || sys::CountAdapters(m_AdapterEnumerator, count) != sys::kOk ||
      sys::ListAdapters(m_AdapterEnumerator, count, adapters) != sys::kOk) {
    return STATUS_FAILURE;
  }
  for (const sys::Adapter& adapter : adapters) {
    // An adapter that does not answer is left out, not kept under an empty name: an empty map is enumerated again.
    sys::PciLocation location;
    std::u16string description;
    if (sys::GetAdapterLocation(adapter.handle.Get(), location) == sys::kOk && location == devices.location &&
        sys::GetAdapterDescription(adapter.handle.Get(), description) == sys::kOk) {
      devices.luidByName.emplace(AdapterName(description), LuidText(adapter));
    }
  }
  return STATUS_SUCCESS;
}
