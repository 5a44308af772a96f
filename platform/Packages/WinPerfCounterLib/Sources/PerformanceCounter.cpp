// The object's life cycle, the counters of a category, and the memory in use.

#include "PerformanceCounter.h"

#include <cmath>
#include <new>
#include <utility>

#include "Text.h"

WinPerfCounter* CreatePerformanceCounter() { return new (std::nothrow) PerformanceCounter; }

PerformanceCounter::~PerformanceCounter() { m_Trace.Unregister(); }

Status_t PerformanceCounter::InitPerfCounterlib() {
  m_Trace.Register("WinAggregatorConsumerLib");
  TRACE_SCOPE(trace, m_Trace);
  if (!m_Query && sys::OpenCounterQuery(m_Query) != sys::kOk) {
    const Status_t status = trace.Fail(STATUS_FAILURE, "\n PdhOpenQuery failed");
    m_Trace.Unregister();
    return status;
  }
  // The counters of a category work without the adapters.
  if (CatchNoMemory([this] { return InitializeDeviceCache(); }) != STATUS_SUCCESS) {
    TRACE(m_Trace, TRACE_WARN, "\n InitializeDeviceCache failed");
  }
  return trace.Exit(STATUS_SUCCESS);
}

Status_t PerformanceCounter::UnInitPerfCounterlib() {
  TRACE_SCOPE(trace, m_Trace);
  CleanupGPUNPUQueries();
  m_CategoryCounters.clear();
  m_Query = {};
  m_GraphicsLibrary = {};
  m_AdapterEnumerator = nullptr;
  m_GpuDevices.luidByName.clear();
  m_NpuDevices.luidByName.clear();
  m_DeviceCacheReady = false;
  const Status_t status = trace.Exit(STATUS_SUCCESS);
  m_Trace.Unregister();
  return status;
}

PerfCounterRecord* PerformanceCounter::GetPerfCounterData(std::string_view category, std::string_view counter,
                                                          uint64_t& count) {
  TRACE(m_Trace, TRACE_ENTRY, "GetPerfCounterData with Category , Counter");
  return ProcessPerfCounter(category, counter, "*", count);
}

PerfCounterRecord* PerformanceCounter::GetPerfCounterData(std::string_view category, std::string_view counter,
                                                          std::string_view instance, uint64_t& count) {
  TRACE(m_Trace, TRACE_ENTRY, "GetPerfCounterData with Category , Counter and Instance");
  return ProcessPerfCounter(category, counter, instance, count);
}

Status_t PerformanceCounter::FreePerfCounterData(PerfCounterRecord* records) {
  TRACE_SCOPE(trace, m_Trace);
  if (records == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  // An older array went with the read that followed it.
  if (records != m_Records.get()) return trace.Exit(STATUS_INVALID_PARAMETER);
  m_Records.reset();
  return trace.Exit(STATUS_SUCCESS);
}

Status_t PerformanceCounter::GetSystemMemoryUsage(std::string& usage) {
  TRACE_SCOPE(trace, m_Trace);
  usage = "NA";
  uint64_t total = 0;
  uint64_t available = 0;
  if (sys::GetPhysicalMemory(total, available) != sys::kOk) return trace.Exit(STATUS_FAILURE);
  try {
    usage = FormatFixed(ToGibibytes(static_cast<float>(total - available)));
  } catch (const std::bad_alloc&) {
    return trace.Exit(STATUS_FAILURE);
  }
  return trace.Exit(STATUS_SUCCESS);
}

PerfCounterRecord* PerformanceCounter::ProcessPerfCounter(std::string_view category, std::string_view counter,
                                                          std::string_view instance, uint64_t& count) {
  count = 0;
  const Status_t status = CatchNoMemory([&] {
    std::string path = "\\";
    path.append(category).append("(").append(instance).append(")\\").append(counter);
    return GetperfCounterInstance(path, count);
  });
  TRACE(m_Trace, TRACE_EXIT, "\n return status : 0x%x", status);
  return m_Records.get();
}

Status_t PerformanceCounter::GetperfCounterInstance(const std::string& path, uint64_t& count) {
  static constexpr ReadMessages kMessages = {.noSize = "\n PDH_NO_MORE_DATA",
                                             .noMemory = "\n PdhGetFormattedCounterArray failed since pItems is NULL"};
  if (!m_Query) return STATUS_SUCCESS;
  auto cached = m_CategoryCounters.find(path);
  if (cached == m_CategoryCounters.end()) {
    sys::Counter counter;
    if (sys::AddCounter(m_Query.Get(), path, counter) != sys::kOk) {
      return TRACE_FAILURE(m_Trace, STATUS_FAILURE, "\n PdhAddCounterA failed");
    }
    cached = KeepCounter(m_CategoryCounters, path, m_Query.Get(), std::move(counter));
  }
  Items items;
  const Status_t status = CollectItems(m_Query.Get(), cached->second.Get(), kMessages, items);
  if (status != STATUS_SUCCESS) return status;

  ReplaceRecords(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    CopyToField(m_Records[i].name, ToUtf8(items[i].instance).value_or(""));
    m_Records[i].value = static_cast<uint64_t>(items[i].value);
  }
  count = items.size();
  return STATUS_SUCCESS;
}

PerformanceCounter::CounterCache::iterator PerformanceCounter::KeepCounter(CounterCache& cache, const std::string& path,
                                                                           sys::Handle query, sys::Counter counter) {
  const auto kept = cache.emplace(path, std::move(counter)).first;
  // A rate takes two samples. Should this one fail, the read that follows has no data and the next one has.
  sys::CollectCounterQuery(query);
  return kept;
}

Status_t PerformanceCounter::CollectItems(sys::Handle query, sys::Handle counter, const ReadMessages& messages,
                                          Items& items) const {
  if (sys::CollectCounterQuery(query) != sys::kOk) {
    return TRACE_FAILURE(m_Trace, STATUS_FAILURE, "\n PdhCollectQueryData failed");
  }
  uint32_t bytes = 0;
  if (sys::GetCounterArraySize(counter, bytes) != sys::kCounterMoreData) {
    return messages.noSize != nullptr ? TRACE_FAILURE(m_Trace, STATUS_FAILURE, messages.noSize) : STATUS_FAILURE;
  }
  const sys::Error error = sys::GetCounterArray(counter, bytes, items);
  if (error == sys::kOk) return STATUS_SUCCESS;
  if (error == sys::kErrorNotEnoughMemory) return TRACE_FAILURE(m_Trace, STATUS_FAILURE, messages.noMemory);
  return TRACE_FAILURE(m_Trace, STATUS_FAILURE, "\n PdhGetFormattedCounterArray failed");
}

void PerformanceCounter::ReplaceRecords(size_t count) {
  m_Records.reset();
  m_Records = std::make_unique<PerfCounterRecord[]>(count);
}

double PerformanceCounter::ToGibibytes(float bytes) {
  constexpr float kBytesPerGibibyte = 1024.0F * 1024 * 1024;
  constexpr float kHundredths = 100;
  return static_cast<double>(std::trunc(bytes * kHundredths / kBytesPerGibibyte)) / kHundredths;
}
