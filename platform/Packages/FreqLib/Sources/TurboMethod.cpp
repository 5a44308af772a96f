// Comparing a counter of actual cycles with one of reference cycles, from one request to the next.

#include <algorithm>
#include <utility>

#include "CPUUtility.h"
#include "FrequencyMethods.h"
#include "Registers.h"

namespace frequency {
namespace {

constexpr uint64_t kCounterMask = LowBits(40);
constexpr float kBusClockMhz = 100;

// Unlike APERF and MPERF, the three fixed counters have to be switched on, in two registers.
constexpr uint64_t kCounterControlBits = 0xBBB;
constexpr uint64_t kGlobalControlBits = Bit(32) | Bit(33) | Bit(34);

constexpr uint32_t kMsrHwpCapabilities = 0x771;
constexpr BitField kGuaranteedRatio = {8, 15};

// Model 0xCC, as the extended model and the model lie in what GetprocessorID gives.
constexpr uint32_t kModelBits = 0xF00F;
constexpr uint32_t kModelWithNonTurboReference = 0xC00C;

Status_t SetBits(uint32_t processor, uint32_t msr, uint64_t bits) {
  uint64_t value = 0;
  const Status_t status = ReadMsrValue(processor, msr, value);
  return status == STATUS_SUCCESS ? WriteMsrValue(processor, msr, value | bits) : status;
}

// Right across one wrap of the counter.
uint64_t Delta(uint64_t last, uint64_t now) { return (now - last) & kCounterMask; }

}  // namespace

Status_t TurboMethod::ReadCounters(const Settings& settings, uint32_t processor, Readings& readings) {
  const Status_t status = ReadMsrValue(processor, settings.slots[kSlotActualCycles], readings.actual);
  if (status != STATUS_SUCCESS) return status;
  return ReadMsrValue(processor, settings.slots[kSlotReferenceCycles], readings.reference);
}

Status_t TurboMethod::StartCounters(const Settings& settings, uint32_t processor) {
  const ProcessorBinding binding(processor);
  Status_t status = STATUS_SUCCESS;
  if (!settings.UsesAperfMperf()) {
    status = SetBits(processor, settings.slots[kSlotCounterControl], kCounterControlBits);
    if (status == STATUS_SUCCESS) status = SetBits(processor, settings.slots[kSlotGlobalControl], kGlobalControlBits);
  }
  Readings readings;
  if (status == STATUS_SUCCESS) status = ReadCounters(settings, processor, readings);
  if (status == STATUS_SUCCESS) m_Processors[processor].last = readings;
  return status;
}

// A processor without hardware-managed states has no such register.
void TurboMethod::ReadGuaranteedRatios() {
  for (uint32_t processor = 0; processor < m_Processors.size(); ++processor) {
    const ProcessorBinding binding(processor);
    uint64_t capabilities = 0;
    ReadMsrValue(processor, kMsrHwpCapabilities, capabilities);
    m_Processors[processor].guaranteedRatio = kGuaranteedRatio.Of(capabilities);
  }
}

Status_t TurboMethod::SetUp(const Settings& settings) {
  m_Processors.resize(settings.processorCount);
  Status_t status = STATUS_SUCCESS;
  for (uint32_t processor = 0; processor < settings.processorCount; ++processor) {
    status = StartCounters(settings, processor);
  }
  uint64_t platformInfo = 0;
  if (status == STATUS_SUCCESS) status = ReadMsrValue(0, kMsrPlatformInfo, platformInfo);
  if (status != STATUS_SUCCESS) return status;
  m_MaxNonTurboRatio = kMaxNonTurboRatio.Of(platformInfo);
  m_MinimumRatio = kMinimumRatio.Of(platformInfo);

  double timeStampCounterMhz = 0;
  const Status_t clockStatus = GetBaseClkFreq(&m_BaseClockMhz, &timeStampCounterMhz);
  // An unknown model is not the exempt one, and costs nothing more.
  uint32_t signature = 0;
  GetprocessorID(&signature);
  m_ReferenceIsAlwaysNonTurbo = (signature & kModelBits) == kModelWithNonTurboReference;
  ReadGuaranteedRatios();
  return clockStatus;
}

uint32_t TurboMethod::ReferenceRatio(const Settings& settings, uint32_t processor) const {
  const uint32_t guaranteed = m_Processors[processor].guaranteedRatio;
  if (settings.UsesAperfMperf() || m_ReferenceIsAlwaysNonTurbo || guaranteed == 0) return m_MaxNonTurboRatio;
  return std::min(m_MaxNonTurboRatio, guaranteed);
}

Status_t TurboMethod::Measure(const Settings& settings, uint32_t processor, uint32_t& mhz) {
  Readings now;
  const Status_t status = ReadCounters(settings, processor, now);
  if (status != STATUS_SUCCESS) return status;
  // There is no earlier reading where the set-up failed.
  const Readings last = std::exchange(m_Processors[processor].last, now).value_or(now);
  const auto actual = static_cast<float>(Delta(last.actual, now.actual));
  const auto reference = static_cast<float>(Delta(last.reference, now.reference));
  if (reference != 0) {
    StoreMhz(actual / reference * kBusClockMhz * static_cast<float>(ReferenceRatio(settings, processor)) + 0.5F, mhz);
  }
  return STATUS_SUCCESS;
}

}  // namespace frequency
