// The figures of the graphics adapter and the NPU: one query per device, one counter per path.

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "PerformanceCounter.h"
#include "Text.h"

namespace {

constexpr double kMaxPercentage = 100;
constexpr auto kMaxValue = static_cast<double>(std::numeric_limits<int64_t>::max());

// NPU drivers differ in what they call their engine. Gives `instance` itself when there is no other name.
std::string_view OtherEngineName(std::string_view instance) {
  if (Contains(instance, "neural") || Contains(instance, "Neural")) return "*Compute*";
  if (Contains(instance, "compute") || Contains(instance, "Compute")) return "*neural*";
  return instance;
}

}  // namespace

PerfCounterRecord* PerformanceCounter::GetPerfCounterData(std::string_view object, std::string_view counter,
                                                          std::string_view instance, std::string_view deviceType,
                                                          uint64_t& count) {
  count = 0;
  try {
    const std::string type(deviceType);
    TRACE(m_Trace, TRACE_ENTRY, "GetPerfCounterData with Type: %s", type.c_str());
    DeviceMap* devices = Contains(type, "GPU") ? &m_GpuDevices : Contains(type, "NPU") ? &m_NpuDevices : nullptr;
    if (devices == nullptr || devices->luidByName.empty()) {
      TRACE(m_Trace, TRACE_WARN, "\n Device cache empty, attempting enumeration");
      if (devices != nullptr) EnumerateAdapters(*devices);
    }
    if (devices == nullptr || devices->luidByName.empty()) {
      TRACE(m_Trace, TRACE_ERROR, "\n No devices found for type: %s", type.c_str());
      return nullptr;
    }
    count = ReadDevices(*devices, {object, counter, instance}, Contains(type, "NPU") && Contains(object, "Engine"));
    return m_Records.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

uint64_t PerformanceCounter::ReadDevices(DeviceMap& devices, DeviceCounter wanted, bool hasNpuEngines) {
  ReplaceRecords(devices.luidByName.size());
  uint64_t written = 0;
  for (const auto& [name, luid] : devices.luidByName) {
    PerfCounterRecord& record = m_Records[written++];
    if (ReadDevice(name, luid, wanted, record)) continue;
    if (hasNpuEngines && OtherEngineName(wanted.instance) != wanted.instance) {
      wanted.instance = OtherEngineName(wanted.instance);
      if (ReadDevice(name, luid, wanted, record)) continue;
    }
    // This rebuilds the map, so the walk cannot go on.
    return ReadAfterEnumeration(devices, wanted, record) ? written : 0;
  }
  return written;
}

// A device gets a new LUID when its driver restarts.
bool PerformanceCounter::ReadAfterEnumeration(DeviceMap& devices, const DeviceCounter& wanted,
                                              PerfCounterRecord& record) {
  TRACE(m_Trace, TRACE_WARN, "\n GetCachedCounterData failed, retrying with fresh LUID");
  CleanupGPUNPUQueries();
  devices.luidByName.clear();
  EnumerateAdapters(devices);
  if (devices.luidByName.empty()) return false;
  const auto& [name, luid] = *devices.luidByName.begin();
  return ReadDevice(name, luid, wanted, record);
}

bool PerformanceCounter::ReadDevice(const std::string& name, const std::string& luid, const DeviceCounter& wanted,
                                    PerfCounterRecord& record) {
  Items items;
  if (GetCachedCounterData(luid, wanted, items) != STATUS_SUCCESS) return false;
  float sum = 0;
  for (const sys::CounterItem& item : items) sum += static_cast<float>(item.value);
  const double value = Contains(wanted.object, "Memory") ? ToGibibytes(sum) : sum;
  const double limit = Contains(wanted.counter, "Percentage") ? kMaxPercentage : kMaxValue;
  CopyToField(record.name, name);
  record.value = static_cast<uint64_t>(std::clamp(value, 0.0, limit));
  return true;
}

Status_t PerformanceCounter::GetCachedCounterData(const std::string& luid, const DeviceCounter& wanted, Items& items) {
  static constexpr ReadMessages kMessages = {.noSize = nullptr, .noMemory = "\n os_malloc failed"};
  const std::u16string widePath = u"\\" + Widen(wanted.object) + u"(*" + Widen(luid) + u"*" + Widen(wanted.instance) +
                                  u")\\" + Widen(wanted.counter);
  const std::string path = ToUtf8(widePath).value_or("");
  if (sys::ValidateCounterPath(widePath) != sys::kOk) {
    TRACE(m_Trace, TRACE_ERROR, "\n PdhValidatePath failed for: %s", path.c_str());
    return STATUS_FAILURE;
  }
  sys::CounterQuery& query = m_DeviceQueries[luid];
  if (!query && sys::OpenCounterQuery(query) != sys::kOk) {
    return TRACE_FAILURE(m_Trace, STATUS_FAILURE, "\n PdhOpenQuery failed");
  }
  auto cached = m_DeviceCounters.find(path);
  if (cached == m_DeviceCounters.end()) {
    sys::Counter counter;
    if (sys::AddCounter(query.Get(), widePath, counter) != sys::kOk) {
      return TRACE_FAILURE(m_Trace, STATUS_FAILURE, "\n PdhAddCounter failed");
    }
    cached = KeepCounter(m_DeviceCounters, path, query.Get(), std::move(counter));
  }
  return CollectItems(query.Get(), cached->second.Get(), kMessages, items);
}

void PerformanceCounter::CleanupGPUNPUQueries() {
  m_DeviceCounters.clear();
  m_DeviceQueries.clear();
  TRACE(m_Trace, TRACE_INFO, " Cleanup complete");
}
