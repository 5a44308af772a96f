// The CPU thermal library's process-wide state, and the algorithms behind its operations. For that library only.
// The algorithms need the library to be initialised.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Bits.h"
#include "CPUThermalLib.h"
#include "DebugTrace.h"
#include "ProcessState.h"
#include "ThermalRegisters.h"

namespace thermal {

inline constinit TraceModule g_Trace;

// Its time windows are plain counts, and its energy counters need no scaling from milliseconds.
constexpr uint32_t kCountedWindowAlgorithm = 2;
// Its power unit is fixed, and its energy unit is a multiple of a millijoule.
constexpr uint32_t kFixedUnitAlgorithm = 3;

constexpr double kMilliPerUnit = 1000;

// In the power-unit register.
constexpr BitField kEnergyUnitExponent = {8, 12};

// One energy counter between two samples.
struct EnergySample {
  double power = 0;
  uint32_t reading = 0;
  uint64_t timeMs = 0;
};

struct PackagePowerState {
  EnergySample ia;
  EnergySample gt;
  EnergySample package;
  uint64_t timeMs = 0;
  CPUPowerInfo last;  // its platform fields stay 0
};

struct PlatformPowerState {
  EnergySample counter;
  double millijoulesPerCount = 0;
  uint64_t timeMs = 0;
  double power = 0;
  double average = 0;
};

struct ThermalLibrary {
  std::atomic<bool> initialised{false};
  std::unique_ptr<RegisterRecord> registers;
  std::unique_ptr<PowerUnits> gPkgPowerSkuUnit;
  uint64_t mchBar = 0;  // 0: not known

  // These outlive a stop.
  double baseClockMhz = 0;
  double timeStampCounterMhz = 0;
  PackagePowerState packagePower;
  PlatformPowerState platformPower;
};

inline ThermalLibrary& Library() { return ProcessWide<ThermalLibrary>(); }
inline uint32_t Slot(size_t slot) { return (*Library().registers)[slot]; }
inline bool IsStandard(uint32_t algorithm) { return algorithm <= kStandardAlgorithm; }

// PowerLimits.cpp. An algorithm that a read does not have gives STATUS_FAILURE.
// Traces a failure.
Status_t ReadRegister(uint32_t processor, uint32_t msr, uint64_t& value);
Status_t ReadPowerUnits(uint32_t algorithm, PowerUnits& units);
Status_t ReadPackageLimit(uint32_t algorithm, TurboPowerLimits& limits);
Status_t ReadMmioLimit(uint32_t algorithm, TurboPowerLimits& limits);
Status_t ReadSystemLimit(uint32_t algorithm, TurboPowerLimits& limits);

// EnergyCounters.cpp. Each gives the watts since its previous sample, and leaves `power` alone when it fails.
Status_t SampleIaPower(uint32_t algorithm, double joulesPerCount, double& power);
Status_t SampleGtPower(uint32_t algorithm, double joulesPerCount, double& power);
Status_t SamplePackagePower(uint32_t algorithm, double joulesPerCount, double& power);
Status_t SamplePlatformPower(double& power);

// PowerInfo.cpp
Status_t ComputePowerInfo(uint32_t algorithm, CPUPowerInfo& info);
Status_t ComputePlatformPowerInfo(CPUPowerInfo& info);

// Ratios.cpp
Status_t ReadTurboRatioLimits(TurboRatioLimits& limits);
Status_t ReadCurrentRatio(uint32_t processor, uint32_t& ratio);

}  // namespace thermal
