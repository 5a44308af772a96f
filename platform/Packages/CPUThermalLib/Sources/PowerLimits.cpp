// The power units, and the package's and the platform's power limits.

#include "Registers.h"
#include "ThermalState.h"

namespace thermal {
namespace {

// The unit register stores exponents rather than units. Both ends of a BitField are inclusive, so
// this one is four bits wide and yields 0 to 15.
constexpr BitField kPowerUnitExponent = {0, 3};
constexpr BitField kTimeUnitExponent = {16, 19};
constexpr double kFixedPowerUnitWatts = 0.032;

// A limit register holds PL1 in its low word and PL2 in its high word, in the same form.
constexpr BitField kLimitPower = {0, 14};
constexpr BitField kLimitEnabled = {15, 15};
constexpr BitField kLimitClamp = {16, 16};
// The same seven bits are read in two ways: split into a five-bit exponent and two bits of
// quarters, or whole as a plain count through kWindowCount.
constexpr BitField kWindowExponent = {17, 21};
constexpr BitField kWindowQuarters = {22, 23};
constexpr BitField kWindowCount = {17, 23};
constexpr double kQuarter = 0.25;

double PowerOfTwo(uint32_t exponent) { return static_cast<double>(Bit(exponent)); }

double TimeWindow(uint32_t word, const PowerUnits& units) {
  // With exponent 10 and 2 quarters the window is 1.5 * 1024 = 1536 time units, which is 1.5
  // seconds when a unit is 1/1024 second.
  return (1 + kWindowQuarters.Of(word) * kQuarter) * PowerOfTwo(kWindowExponent.Of(word)) * units.seconds;
}

// Both words are scaled by units that are read afresh into the shared gPkgPowerSkuUnit, so that
// object must exist before any limit is read. When the units cannot be read, limits stays as the
// caller passed it.
Status_t DecodeLimits(uint32_t algorithm, uint32_t low, uint32_t high, TurboPowerLimits& limits) {
  PowerUnits& units = *Library().gPkgPowerSkuUnit;
  // The counted-window algorithm borrows the standard units: its watts follow the same formula,
  // and its windows below never use units.seconds.
  const Status_t status = ReadPowerUnits(algorithm == kFixedUnitAlgorithm ? algorithm : kStandardAlgorithm, units);
  if (status != STATUS_SUCCESS) return status;

  limits.PowerLimit1Enabled = static_cast<uint8_t>(kLimitEnabled.Of(low));
  limits.PowerLimit2Enabled = static_cast<uint8_t>(kLimitEnabled.Of(high));
  // A raw 360 at 0.125 W per unit gives 45 W; with the fixed unit of 0.032 W, a raw 1000 gives 32
  // W.
  limits.PowerLimit1 = kLimitPower.Of(low) * units.watts;
  limits.PowerLimit2 = kLimitPower.Of(high) * units.watts;
  // In this form the PL1 window is taken as it stands and the PL2 window is divided by 1000, so a
  // count of 28 becomes 28 and 0.028. The clamp fields are not written.
  if (algorithm == kFixedUnitAlgorithm) {
    limits.PowerLimit1Time = kWindowCount.Of(low);
    limits.PowerLimit2Time = kWindowCount.Of(high) / kMilliPerUnit;
    return STATUS_SUCCESS;
  }
  limits.PowerLimit1Clamp = static_cast<uint8_t>(kLimitClamp.Of(low));
  limits.PowerLimit2Clamp = static_cast<uint8_t>(kLimitClamp.Of(high));
  const bool counted = algorithm == kCountedWindowAlgorithm;
  // A counted window is stored one lower than its length: 27 means 28, and 0 means 1.
  limits.PowerLimit1Time = counted ? kWindowCount.Of(low) + 1 : TimeWindow(low, units);
  limits.PowerLimit2Time = counted ? kWindowCount.Of(high) + 1 : TimeWindow(high, units);
  return STATUS_SUCCESS;
}

Status_t ReadLimitRegister(uint32_t algorithm, uint32_t processor, size_t slot, TurboPowerLimits& limits) {
  uint64_t value = 0;
  // One 64-bit read supplies both words, so PL1 and PL2 belong to the same moment.
  const Status_t status = ReadRegister(processor, Slot(slot), value);
  return status == STATUS_SUCCESS ? DecodeLimits(algorithm, kLowWord.Of(value), kHighWord.Of(value), limits) : status;
}

// 0, which is no limit, when it cannot be read.
uint32_t ReadMmioWord(size_t slot) {
  uint32_t word = 0;
  ReadMMIOStored(kLowWord.Of(Library().mchBar), static_cast<int32_t>(Slot(slot)), &word, sizeof(word));
  return word;
}

}  // namespace

Status_t ReadRegister(uint32_t processor, uint32_t msr, uint64_t& value) {
  const Status_t status = ReadMsrValue(processor, msr, value);
  if (status != STATUS_SUCCESS) TRACE(g_Trace, TRACE_ERROR, "\n Read MSR failed");
  return status;
}

Status_t ReadPowerUnits(uint32_t algorithm, PowerUnits& units) {
  if (algorithm > kFixedUnitAlgorithm) return STATUS_FAILURE;
  uint64_t value = 0;
  const Status_t status = ReadRegister(IsStandard(algorithm) ? 0 : kAnyProcessor, Slot(kSlotPowerUnits), value);
  if (status != STATUS_SUCCESS) return status;

  const double energyScale = PowerOfTwo(kEnergyUnitExponent.Of(value));
  if (algorithm == kFixedUnitAlgorithm) {
    // The exponent multiplies here instead of dividing: 5 gives 32 / 1000 = 0.032 J per count.
    // Under the other algorithms 14 gives 1/16384 J.
    units = {.watts = kFixedPowerUnitWatts, .seconds = 1, .joules = energyScale / kMilliPerUnit};
  } else {
    // A power exponent of 3 gives 1/8 = 0.125 W per unit.
    units = {.watts = 1 / PowerOfTwo(kPowerUnitExponent.Of(value)),
             .seconds = IsStandard(algorithm) ? 1 / PowerOfTwo(kTimeUnitExponent.Of(value)) : 1,
             .joules = 1 / energyScale};
  }
  return STATUS_SUCCESS;
}

Status_t ReadPackageLimit(uint32_t algorithm, TurboPowerLimits& limits) {
  if (algorithm > kFixedUnitAlgorithm) return STATUS_FAILURE;
  return ReadLimitRegister(algorithm, IsStandard(algorithm) ? 0 : kAnyProcessor, kSlotPackageLimit, limits);
}

Status_t ReadSystemLimit(uint32_t algorithm, TurboPowerLimits& limits) {
  if (!IsStandard(algorithm)) return STATUS_FAILURE;
  return ReadLimitRegister(algorithm, kAnyProcessor, kSlotSystemLimit, limits);
}

Status_t ReadMmioLimit(uint32_t algorithm, TurboPowerLimits& limits) {
  if (!IsStandard(algorithm)) return STATUS_FAILURE;
  // Here the two limits sit in separate 32-bit registers, which take the place of the low and high
  // words of the MSR form.
  const uint32_t low = ReadMmioWord(kSlotMmioLimit1);
  const uint32_t high = ReadMmioWord(kSlotMmioLimit2);
  return DecodeLimits(algorithm, low, high, limits);
}

}  // namespace thermal
