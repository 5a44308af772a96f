// The power of the package, its parts and the platform, with running averages and the headroom below PL1.

#include <algorithm>
#include <array>
#include <cmath>

#include "OsTime.h"
#include "ThermalState.h"

namespace thermal {
namespace {

// The energy counters move about once a millisecond.
constexpr uint64_t kMinIntervalMs = 2;
// Nothing is smoothed over a shorter time window.
constexpr double kMinWindowSeconds = 1;

// Pointers to members let the same loop work on the kept record and on the caller's. The part
// without a counter is worked out from the others in SampleParts.
struct Part {
  double CPUPowerInfo::*power;
  double CPUPowerInfo::*average;
  Status_t (*Sample)(uint32_t algorithm, double joulesPerCount, double& power);  // null: it has no counter
};
constexpr std::array<Part, 4> kParts = {{
    {&CPUPowerInfo::packagePower, &CPUPowerInfo::averagePackagePower, SamplePackagePower},
    {&CPUPowerInfo::gtPower, &CPUPowerInfo::averageGtPower, SampleGtPower},
    {&CPUPowerInfo::iaPower, &CPUPowerInfo::averageIaPower, SampleIaPower},
    {&CPUPowerInfo::restOfPackagePower, &CPUPowerInfo::averageRestOfPackagePower, nullptr},
}};

struct Limits {
  TurboPowerLimits averaging;  // by the caller's algorithm
  TurboPowerLimits msr;
  TurboPowerLimits mmio;
};

// The first call only starts the interval.
Status_t ReadElapsed(uint64_t& lastMs, uint64_t& elapsedMs) {
  uint64_t now = 0;
  const Status_t status = osGetCurrentTimeInMilliSec(&now);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n osGetCurrentTimeInMilliSec failed");
  // 0 means that no interval has begun, so the first call gets an elapsed time of 0, which both
  // callers treat as too short to sample. The caller moves lastMs on, and only after it has
  // sampled.
  if (lastMs == 0) lastMs = now;
  elapsedMs = now - lastMs;
  return STATUS_SUCCESS;
}

// The share of PL1's time window that has passed.
double WindowShare(uint64_t elapsedMs, const TurboPowerLimits& limits) {
  // With a window of 28 s, 1000 ms give 1000 / 28000, about 0.036. Callers must first rule out
  // windows below kMinWindowSeconds, since a window of 0 would divide by zero.
  return static_cast<double>(elapsedMs) / (limits.PowerLimit1Time * kMilliPerUnit);
}

// False when there is nothing to average. An average that would pass `ceiling` stays as it is.
bool MoveAverage(double power, uint64_t elapsedMs, const TurboPowerLimits& limits, double ceiling, double& average) {
  if (power <= 0 || limits.PowerLimit1Time < kMinWindowSeconds) return false;
  // The average covers that share of its distance to the new power: from 20 W towards 48 W, with 7
  // s of a 28 s window gone, it moves a quarter of 28 W and reaches 27 W.
  const double moved = average + (power - average) * WindowShare(elapsedMs, limits);
  if (moved <= ceiling) average = moved;
  // True even when the ceiling held the average back, so that the caller still reports the old
  // one.
  return true;
}

// Starts the average at the first real power, so that it need not climb from 0. The MoveAverage
// that follows in the same call then finds no distance to cover.
void SeedAverage(double power, double& average) {
  if (average <= 0 && power > 0) average = power;
}

// A part without a new figure keeps its last one, and fails none of the others: not every processor has all counters.
void SampleParts(uint32_t algorithm, CPUPowerInfo& last) {
  PowerUnits units;
  // The status is not needed: if joules is still 0 afterwards, the samplers refuse to work and the
  // parts keep their last figures.
  ReadPowerUnits(algorithm, units);
  for (const Part& part : kParts) {
    if (part.Sample == nullptr) continue;
    // Set to 0 for each part, so that a sampler that fails without writing shows up as no new
    // figure.
    double power = 0;
    part.Sample(algorithm, units.joules, power);
    if (power != 0) last.*part.power = power;
  }
  // The counters are read one after another, so the parts can add up to more than the package.
  // With 30 W for the package, 22 W and 9 W for the parts, the rest is 0, not -1 W.
  last.restOfPackagePower = std::max(last.packagePower - (last.iaPower + last.gtPower), 0.0);
}

Status_t getEffectiveTurboPowerLimits(Limits& limits) {
  Status_t status = ReadPackageLimit(kStandardAlgorithm, limits.msr);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n GetTurboPowerLimitMsr failed ");
  status = ReadMmioLimit(kStandardAlgorithm, limits.mmio);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n GetTurboPowerLimitMMIO failed ");
  return STATUS_SUCCESS;
}

Status_t ReadLimits(uint32_t algorithm, Limits& limits) {
  Status_t status = ReadPackageLimit(algorithm, limits.averaging);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n GetTurboPowerLimitMsrAlgo1 failed ");
  // Only a check that the algorithm has a memory-mapped limit; the values are read again below.
  status = ReadMmioLimit(algorithm, limits.mmio);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n GetTurboPowerLimitMMIO failed ");
  // Overwrites the trial reading in limits.mmio. Both limits for the headroom come from the
  // standard algorithm; only limits.averaging follows the caller's.
  status = getEffectiveTurboPowerLimits(limits);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n getEffectiveTurboPowerLimits failed ");
  return STATUS_SUCCESS;
}

void SeedHeadroom(const TurboPowerLimits& limits, double& headroom) {
  // Exactly 0 counts as not started and begins at the full PL1. A negative headroom, left by power
  // above PL1, is lifted to 0 before it moves again.
  headroom = headroom == 0 ? limits.PowerLimit1 : std::max(headroom, 0.0);
}

double MoveHeadroom(double power, uint64_t elapsedMs, const TurboPowerLimits& limits, double& headroom) {
  // Moves towards PL1 less the power. The exponential keeps the factor from passing 1 however long
  // the gap, so the headroom cannot overshoot. With a PL1 of 45 W, a power of 30 W, a headroom of
  // 45 W and a share of 0.25, the factor is about 0.22 and the headroom falls to about 38.4 W.
  headroom += (limits.PowerLimit1 - power - headroom) * (1 - std::exp(-WindowShare(elapsedMs, limits)));
  return headroom;
}

void Smooth(const Limits& limits, uint64_t elapsedMs, CPUPowerInfo& last, CPUPowerInfo& info) {
  for (const Part& part : kParts) {
    double& average = last.*part.average;
    SeedAverage(last.*part.power, average);
    // When there is nothing to average, the caller's field is left as it was.
    if (MoveAverage(last.*part.power, elapsedMs, limits.averaging, limits.averaging.PowerLimit2, average)) {
      info.*part.average = average;
    }
  }
  if (last.packagePower <= 0) return;
  SeedHeadroom(limits.msr, last.msrHeadroom);
  SeedHeadroom(limits.mmio, last.mmioHeadroom);
  // The shorter window decides for both: if either is too short to divide by, neither headroom
  // moves or is reported, though both have been seeded.
  if (std::min(limits.msr.PowerLimit1Time, limits.mmio.PowerLimit1Time) < kMinWindowSeconds) return;
  info.msrHeadroom = MoveHeadroom(last.packagePower, elapsedMs, limits.msr, last.msrHeadroom);
  info.mmioHeadroom = MoveHeadroom(last.packagePower, elapsedMs, limits.mmio, last.mmioHeadroom);
}

void Repeat(const CPUPowerInfo& last, CPUPowerInfo& info) {
  for (const Part& part : kParts) {
    info.*part.power = last.*part.power;
    info.*part.average = last.*part.average;
  }
  info.mmioHeadroom = last.mmioHeadroom;
  info.msrHeadroom = last.msrHeadroom;
}

}  // namespace

Status_t ComputePowerInfo(uint32_t algorithm, CPUPowerInfo& info) {
  PackagePowerState& state = Library().packagePower;
  uint64_t elapsedMs = 0;
  Status_t status = ReadElapsed(state.timeMs, elapsedMs);
  if (status != STATUS_SUCCESS) return status;
  // timeMs is not moved here, so short gaps add up: calls 1 ms apart repeat the kept figures once
  // and sample on reaching 2 ms.
  if (elapsedMs < kMinIntervalMs) {
    Repeat(state.last, info);
    return STATUS_SUCCESS;
  }

  SampleParts(algorithm, state.last);
  // The interval ends here, before the limits are read. If reading them fails, the new powers stay
  // in the state and in `info`, but this interval does not enter the averages.
  state.timeMs += elapsedMs;
  for (const Part& part : kParts) info.*part.power = state.last.*part.power;

  Limits limits;
  status = ReadLimits(algorithm, limits);
  if (status != STATUS_SUCCESS) return status;
  Smooth(limits, elapsedMs, state.last, info);
  return STATUS_SUCCESS;
}

Status_t ComputePlatformPowerInfo(CPUPowerInfo& info) {
  PlatformPowerState& state = Library().platformPower;
  uint64_t elapsedMs = 0;
  Status_t status = ReadElapsed(state.timeMs, elapsedMs);
  if (status != STATUS_SUCCESS) return status;
  // Exactly 2 ms is still too short here, whereas ComputePowerInfo samples by then.
  if (elapsedMs <= kMinIntervalMs) {
    info.platformPower = state.power;
    info.averagePlatformPower = state.average;
    return STATUS_SUCCESS;
  }

  status = SamplePlatformPower(state.power);
  // timeMs has not moved yet, so after a failure the interval runs on into the next call.
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n GetPlatformPowerAlgo1 failed");
  info.platformPower = state.power;
  SeedAverage(state.power, state.average);
  state.timeMs += elapsedMs;

  TurboPowerLimits limits;
  status = ReadSystemLimit(kStandardAlgorithm, limits);
  // The ceiling is twice PL1 whatever PL2 says, unlike the bound on a single sample, which prefers
  // PL2.
  if (status == STATUS_SUCCESS && MoveAverage(state.power, elapsedMs, limits, 2 * limits.PowerLimit1, state.average)) {
    info.averagePlatformPower = state.average;
  }
  return status;
}

}  // namespace thermal
