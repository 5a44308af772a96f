// The performance provider's use of the hardware telemetry. An exception from the telemetry library counts as a
// failed call: it costs the telemetry fields, and not the frequencies.

#include "PerformanceState.h"
#include "SampleRouting.h"
#include "Text.h"
#include "ULVTTelemetryWrapper.h"

namespace Ovr {

void kCPUPerformance::PrepareTelemetry() {
  auto& state = PerformanceState::Get();
  if (!state.TelemetryAvailable && AcquireTelemetry() && !std::exchange(m_TelemetryUser, true)) {
    ++state.TelemetryUserCount;
  }
  if (state.TelemetryAvailable && (m_SampleCpuMap.empty() || m_SampleCpuMapIncomplete)) BuildSampleCpuMap();
}

bool kCPUPerformance::AcquireTelemetry() {
  auto& state = PerformanceState::Get();
  const uint8_t flags = kULVFindCurrentDriver | kULVExtensionProvider;
  try {
    if (state.TelemetryWrapper == nullptr) state.TelemetryWrapper = ULVTTelemetryWrapper::AcquireInstance(&flags);
  } catch (const std::exception&) {
    // The next refresh tries again.
  }
  return state.TelemetryAvailable = state.TelemetryWrapper != nullptr;
}

void kCPUPerformance::ReleaseTelemetry() {
  auto& state = PerformanceState::Get();
  state.TelemetryAvailable = false;
  state.TelemetryUserCount = 0;
  ULVTTelemetryWrapper::ReleaseInstance(std::exchange(state.TelemetryWrapper, nullptr));
}

void kCPUPerformance::BuildSampleNameList() { m_SampleNames = ListSampleNames(Platform()); }

void kCPUPerformance::BuildSampleCpuMap() {
  bool incomplete = false;
  SampleCpuMap map = MapSamplesToProcessors({Platform(), AllProcessors(), [this, &incomplete] {
                                               auto frequencies = ReadCoreFrequencies();
                                               incomplete = !frequencies;
                                               return std::move(frequencies).value_or(CoreFrequencies());
                                             }});
  // Both change once nothing can fail any more: an incomplete map kept without its flag would never be completed.
  m_SampleCpuMap = std::move(map);
  m_SampleCpuMapIncomplete = incomplete;
}

std::optional<CoreFrequencies> kCPUPerformance::ReadCoreFrequencies() const {
  // The core's number follows "IaPe" and a separator.
  constexpr size_t kNumberPosition = kFrequencySample.size() + 1;
  const auto samples = ReadSamples(m_SampleNames);
  if (!samples) return std::nullopt;
  CoreFrequencies frequencies;
  for (const DecodedSampleRecord& record : std::span(samples->records.get(), samples->count)) {
    const std::string_view name = record.sampleName;
    const auto value = ParseNumber(record.value);
    if (value && Contains(record.subGroup, kCoreFrequencyGroup) && Contains(name, kFrequencySample) &&
        name.size() >= kNumberPosition) {
      frequencies.emplace(ModuleKey(name.substr(kNumberPosition)), *value);
    }
  }
  return frequencies;
}

// Nothing unless there is at least one record.
std::optional<kCPUPerformance::Samples> kCPUPerformance::ReadSamples(const std::vector<std::string>& names) {
  auto& state = PerformanceState::Get();
  const std::lock_guard lock(state.TelemetryReadMutex);
  if (names.empty()) return std::nullopt;
  try {
    uint64_t count = 0;
    Samples samples;
    samples.records.reset(state.TelemetryWrapper->GetULVTelemetryDataByNames(names, &count));
    samples.count = count;
    if (samples.records && count != 0) return samples;
  } catch (const std::exception&) {
    // A failed read.
  }
  return std::nullopt;
}

void kCPUPerformance::FreeSamples::operator()(DecodedSampleRecord* records) const {
  PerformanceState::Get().TelemetryWrapper->FreeULVTelemetryBuffer(records, 1);
}

void kCPUPerformance::CaptureTelemetry(Cores& cores, const CpuList& reported) const {
  std::vector<bool> isReported(cores.size());
  for (const int32_t processor : reported) {
    if (processor >= 0 && processor < std::ssize(cores)) isReported[processor] = true;
  }
  if (const auto samples = ReadSamples(m_SampleNames)) return DecodeSampleRecords(*samples, cores, isReported);
  for (const std::string& name : m_SampleNames) {
    if (const auto samples = ReadSamples({name})) DecodeSampleRecords(*samples, cores, isReported);
  }
}

void kCPUPerformance::DecodeSampleRecords(const Samples& samples, Cores& cores,
                                          const std::vector<bool>& reported) const {
  for (const DecodedSampleRecord& record : std::span(samples.records.get(), samples.count)) {
    const auto value = ParseNumber(record.value);
    const auto entry = m_SampleCpuMap.find(std::string_view(record.subGroup));
    if (!value || entry == m_SampleCpuMap.end()) continue;
    const SampleRoute route =
        RouteSample(Platform().PlatformCodeName, entry->first, record.sampleName, entry->second.processors);
    for (const int32_t processor : route.processors) {
      // A scalability sample can be for a processor that is not reported. Its telemetry fields stay null.
      if (processor >= 0 && processor < std::ssize(reported) && reported[processor]) {
        cores[processor][route.field] = *value;
      }
    }
  }
}

}  // namespace Ovr
