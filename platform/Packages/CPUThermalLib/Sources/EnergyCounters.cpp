// Power as the difference of two readings of a 32-bit energy counter.

#include "OsTime.h"
#include "Registers.h"
#include "ThermalState.h"

namespace thermal {
namespace {

constexpr uint32_t kMsrPowerUnits = 0x606;
constexpr uint32_t kMsrPackageEnergy = 0x611;
constexpr uint32_t kMsrIaEnergy = 0x639;
constexpr uint32_t kMsrGtEnergy = 0x641;
constexpr uint32_t kMsrPlatformEnergy = 0x64D;

// Keeps just the low word of the register, because CountsSince relies on 32-bit arithmetic.
Status_t ReadCounter(uint32_t processor, uint32_t msr, EnergySample& sample) {
  uint64_t value = 0;
  const Status_t status = ReadRegister(processor, msr, value);
  sample.reading = kLowWord.Of(value);
  return status;
}

// Right across one wrap of the counter. A last reading of 0 means that there was none.
uint32_t CountsSince(const EnergySample& last, const EnergySample& now) {
  // Unsigned subtraction wraps along with the counter: 0x00000010 after 0xFFFFFFF0 gives 0x20
  // counts.
  return last.reading != 0 ? now.reading - last.reading : 0;
}

// The caller must have checked that `now` is later than `last`; equal times would divide by zero.
double CountsPerMillisecond(const EnergySample& last, const EnergySample& now) {
  return CountsSince(last, now) / static_cast<double>(now.timeMs - last.timeMs);
}

// The processor cannot draw more than this for long, so a higher figure is a glitch of the counter. 0: no bound.
double PowerBound(const TurboPowerLimits& limits) {
  // With a PL1 of 45 W and no PL2, the bound is 90 W.
  return limits.PowerLimit2 != 0 ? limits.PowerLimit2 : 2 * limits.PowerLimit1;
}

// Gives the power to report.
double Accept(double power, double bound, EnergySample& last) {
  // A refused figure leaves the last power standing, and that is reported again. With a bound of
  // 90 W and a last power of 40 W, 300 W gives 40 W, while 50 W gives 50 W and becomes the last
  // power.
  if (bound == 0 || power <= bound) last.power = power;
  return last.power;
}

double TakeSample(uint32_t algorithm, double joulesPerCount, double bound, const EnergySample& now,
                  EnergySample& last) {
  double power = CountsPerMillisecond(last, now) * joulesPerCount;
  // Joules per millisecond are kilowatts, so they are scaled to watts: 30 counts per millisecond
  // at 0.001 J each are 0.03 J/ms, or 30 W. The counted-window algorithm goes without this factor.
  if (algorithm != kCountedWindowAlgorithm) power *= kMilliPerUnit;
  // This algorithm goes past Accept: no bound applies, and last.power is read but not updated.
  if (algorithm == kFixedUnitAlgorithm) return power > 0 ? power : last.power;
  return Accept(power, bound, last);
}

// Leaves last.power alone, since that belongs to Accept and may be older than the reading.
void MoveOn(const EnergySample& now, EnergySample& last) {
  last.reading = now.reading;
  last.timeMs = now.timeMs;
}

// Until all three readings have succeeded, neither `last` nor `power` is touched, so after a
// failure the next good call measures over the whole time since the last sample.
Status_t SamplePlanePower(uint32_t msr, EnergySample& last, uint32_t algorithm, double joulesPerCount, double& power) {
  if (joulesPerCount <= 0) return STATUS_FAILURE;
  EnergySample now;
  TurboPowerLimits limits;
  Status_t status = ReadCounter(kAnyProcessor, msr, now);
  if (status == STATUS_SUCCESS) status = ReadPackageLimit(kStandardAlgorithm, limits);
  if (status == STATUS_SUCCESS) status = osGetCurrentTimeInMilliSec(&now.timeMs);
  if (status != STATUS_SUCCESS) return status;

  power = last.power;
  // While the clock stands still, the old reading stays the base, so the counts since then go into
  // the next sample.
  if (now.timeMs <= last.timeMs) return STATUS_SUCCESS;
  power = TakeSample(algorithm, joulesPerCount, PowerBound(limits), now, last);
  MoveOn(now, last);
  return STATUS_SUCCESS;
}

Status_t GetCalibration(double& millijoulesPerCount) {
  uint64_t units = 0;
  const Status_t status = ReadRegister(kAnyProcessor, kMsrPowerUnits, units);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n GetCalibration failed");
  // The register holds the exponent of a fraction of a joule: 14 means 1/16384 J per count, which
  // is about 0.061 mJ.
  millijoulesPerCount = kMilliPerUnit / static_cast<double>(Bit(kEnergyUnitExponent.Of(units)));
  return STATUS_SUCCESS;
}

}  // namespace

Status_t SampleIaPower(uint32_t algorithm, double joulesPerCount, double& power) {
  return SamplePlanePower(kMsrIaEnergy, Library().packagePower.ia, algorithm, joulesPerCount, power);
}

Status_t SampleGtPower(uint32_t algorithm, double joulesPerCount, double& power) {
  return SamplePlanePower(kMsrGtEnergy, Library().packagePower.gt, algorithm, joulesPerCount, power);
}

Status_t SamplePackagePower(uint32_t algorithm, double joulesPerCount, double& power) {
  if (joulesPerCount <= 0) return STATUS_FAILURE;
  EnergySample now;
  TurboPowerLimits limits;
  Status_t status = osGetCurrentTimeInMilliSec(&now.timeMs);
  if (status == STATUS_SUCCESS) status = ReadPackageLimit(kStandardAlgorithm, limits);
  if (status == STATUS_SUCCESS) status = ReadCounter(0, kMsrPackageEnergy, now);
  if (status != STATUS_SUCCESS) return status;

  EnergySample& last = Library().packagePower.package;
  // A counter that has not moved repeats the last power instead of reporting 0 W. The base moves
  // on all the same, so that idle stretch is not part of the next sample. The bound of 0 passed
  // below lets Accept take whatever was measured.
  const bool hasSample = now.timeMs > last.timeMs && CountsSince(last, now) != 0;
  power = hasSample ? TakeSample(algorithm, joulesPerCount, 0, now, last) : last.power;
  MoveOn(now, last);
  return STATUS_SUCCESS;
}

Status_t SamplePlatformPower(double& power) {
  EnergySample now;
  TurboPowerLimits limits;
  Status_t status = osGetCurrentTimeInMilliSec(&now.timeMs);
  if (status == STATUS_SUCCESS) status = ReadSystemLimit(kStandardAlgorithm, limits);
  if (status == STATUS_SUCCESS) status = ReadCounter(kAnyProcessor, kMsrPlatformEnergy, now);
  PlatformPowerState& state = Library().platformPower;
  // 0 means not calibrated yet. The unit is read once and then kept in the state until a reset
  // clears it.
  if (status == STATUS_SUCCESS && state.millijoulesPerCount == 0) status = GetCalibration(state.millijoulesPerCount);
  if (status != STATUS_SUCCESS) return status;

  // This counter gives no sample across a wrap.
  EnergySample& last = state.counter;
  const bool hasSample = now.timeMs > last.timeMs && last.reading != 0 && now.reading > last.reading;
  // Millijoules per millisecond are already watts, so no factor is needed: 1000 counts per
  // millisecond at 0.061 mJ are 61 W.
  power = hasSample ? Accept(CountsPerMillisecond(last, now) * state.millijoulesPerCount, PowerBound(limits), last)
                    : last.power;
  MoveOn(now, last);
  return STATUS_SUCCESS;
}

}  // namespace thermal
