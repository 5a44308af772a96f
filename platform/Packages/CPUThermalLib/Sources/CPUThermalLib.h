// The processor's power units, energy counters, power limits and ratios, as watts, seconds and megahertz.
//
// There is no lock. Callers serialise the start and the stop against everything else, and the power, power-limit and
// platform-power operations against each other. The ratio operations and, once the library has been started,
// GetCachedBaseClkFreq change nothing and may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "RegisterList.h"
#include "Status.h"

// An algorithm number picks a way to decode the registers; one that an operation does not have gives STATUS_FAILURE.
// 0 and 1 are the same, and every operation has them. 2 and 3 serve other power-unit and power-limit formats.
constexpr uint32_t kStandardAlgorithm = 1;
// For the two power operations: forgets all earlier samples, then goes on as the standard algorithm.
constexpr uint32_t kResetAlgorithm = 99;

// In watts.
struct CPUPowerInfo {
  double iaPower = 0;
  double gtPower = 0;
  double packagePower = 0;
  double restOfPackagePower = 0;
  double averageIaPower = 0;
  double averageGtPower = 0;
  double averagePackagePower = 0;
  double averageRestOfPackagePower = 0;
  double platformPower = 0;
  double averagePlatformPower = 0;
  // Below the memory-mapped and the register PL1, smoothed.
  double mmioHeadroom = 0;
  double msrHeadroom = 0;
};

struct PowerUnits {
  double watts = 0;
  double seconds = 0;
  double joules = 0;
};

// In watts and seconds.
struct TurboPowerLimits {
  uint8_t PowerLimit1Enabled = 0;
  uint8_t PowerLimit2Enabled = 0;
  uint8_t PowerLimit1Clamp = 0;
  uint8_t PowerLimit2Clamp = 0;
  double PowerLimit1 = 0;
  double PowerLimit1Time = 0;
  double PowerLimit2 = 0;
  double PowerLimit2Time = 0;
};

// For 1 to 8 active cores.
using TurboFrequencies = std::array<uint32_t, 8>;

// In MHz.
struct TurboRatioLimits {
  TurboFrequencies turboFreq = {};
  TurboFrequencies efficientTurboFreq = {};
  uint32_t LFMFreq = 0;  // the lowest
  uint32_t HFMFreq = 0;  // the highest without turbo
  uint32_t PNFreq = 0;
};

// Not counted: a second start only applies its list. `overrides` may be null.
Status_t InitCPUThermalLib(const RegisterListNode* overrides);
Status_t UnInitCPUThermalLib();

// The caller zeroes the records below. After a failure, what was written before it stays.

// Power is the difference of two samples, so it appears with the third call. Writes all but the platform fields.
Status_t GetCPUPowerInfoMsr(uint32_t algorithm, CPUPowerInfo* info);
// Writes the two platform fields.
Status_t GetPlatformPowerInfoMsr(uint32_t algorithm, CPUPowerInfo* info);

Status_t GetPackagePowerSkuUnitMsr(uint32_t algorithm, PowerUnits* units);
Status_t GetTurboPowerLimitMsr(uint32_t algorithm, TurboPowerLimits* limits);
// Limits of 0 W when the host bridge's window is not known.
Status_t GetTurboPowerLimitMMIO(uint32_t algorithm, TurboPowerLimits* limits);
Status_t GetSystemTurboPowerLimitMsr(uint32_t algorithm, TurboPowerLimits* limits);

Status_t GetTurboRatioLmtMsr(uint32_t algorithm, TurboRatioLimits* limits);
// Processor 0 stands for any processor.
Status_t GetCurrentPStateRatio(uint32_t algorithm, uint32_t processor, uint32_t* ratio);

// Read once in the life of the process; 100 and 0 if that fails. Works before the start too. An output may be null.
void GetCachedBaseClkFreq(double* baseClockMhz, double* timeStampCounterMhz);
