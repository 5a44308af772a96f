// The turbo ratio limits as frequencies, and the ratio at which a processor runs.

#include <climits>
#include <cmath>

#include "CPUUtility.h"
#include "Registers.h"
#include "ThermalState.h"

namespace thermal {
namespace {

constexpr uint32_t kMsrEfficientTurboRatios = 0x650;

// Adding 0.5 before the floor rounds to the nearest MHz: ratio 36 at a base clock of 99.8 MHz is
// 3592.8, which becomes 3593.
uint32_t ToMhz(uint32_t ratio) { return static_cast<uint32_t>(std::floor(ratio * Library().baseClockMhz + 0.5)); }

// One byte per number of active cores.
Status_t ReadTurboFrequencies(uint32_t processor, uint32_t msr, TurboFrequencies& frequencies) {
  uint64_t ratios = 0;
  const Status_t status = ReadRegister(processor, msr, ratios);
  if (status != STATUS_SUCCESS) return status;
  for (uint32_t& mhz : frequencies) {
    // The cast keeps the lowest byte and the shift below brings down the next, so the first entry
    // comes from bits 0 to 7.
    mhz = ToMhz(static_cast<uint8_t>(ratios));
    ratios >>= CHAR_BIT;
  }
  return STATUS_SUCCESS;
}

Status_t GetLFMHFMFreq(TurboRatioLimits& limits) {
  uint64_t platformInfo = 0;
  const Status_t status = ReadRegister(kAnyProcessor, Slot(kSlotPlatformInfo), platformInfo);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n GetLFMHFMFreq failed");
  limits.HFMFreq = ToMhz(kMaxNonTurboRatio.Of(platformInfo));
  limits.LFMFreq = ToMhz(kMinimumRatio.Of(platformInfo));
  limits.PNFreq = limits.LFMFreq;
  return STATUS_SUCCESS;
}

}  // namespace

Status_t ReadTurboRatioLimits(TurboRatioLimits& limits) {
  uint32_t turbo = kTurboNotSupported;
  Status_t status = IsTurboSupportEnabled(kAnyProcessor, &turbo);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n IsTurboEnabled failed");
  if (turbo == kTurboNotSupported) {
    // Clearing everything keeps old turbo values from surviving in the caller's structure. The
    // non-turbo frequencies are still filled in below.
    limits = {};
  } else {
    status = ReadTurboFrequencies(0, Slot(kSlotTurboRatios), limits.turboFreq);
    if (status != STATUS_SUCCESS) return status;
    // Only a hybrid processor has this register.
    ReadTurboFrequencies(kAnyProcessor, kMsrEfficientTurboRatios, limits.efficientTurboFreq);
  }
  return GetLFMHFMFreq(limits);
}

// Gives the raw ratio, not a frequency. Processor 0 is read as any processor, so its result need
// not come from processor 0 itself.
Status_t ReadCurrentRatio(uint32_t processor, uint32_t& ratio) {
  uint64_t value = 0;
  // Calls ReadMsrValue directly because ReadRegister would trace the failure a second time.
  const Status_t status = ReadMsrValue(processor != 0 ? processor : kAnyProcessor, Slot(kSlotPerformanceStatus), value);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n ReadMSR failed");
  ratio = kCurrentRatio.Of(value);
  return STATUS_SUCCESS;
}

}  // namespace thermal
