// Fills "Frequency" and "MaxNonTurboFrequency".

#include <algorithm>
#include <new>

#include "CPUThermalLib.h"
#include "CoreFields.h"
#include "PerformanceState.h"

namespace Ovr {
namespace {

// A measurement outside these bounds is not believed.
struct PlausibleRange {
  double lowestMhz;
  uint32_t highestMhz;

  [[nodiscard]] bool Holds(uint32_t mhz) const { return mhz > 0 && mhz <= highestMhz && mhz >= lowestMhz; }
};

constexpr double kLowestShareOfMinimum = 0.25;

std::optional<uint32_t> FrequencyOfPState(uint32_t position, uint32_t baseClockMhz) {
  uint32_t ratio = 0;
  if (GetCurrentPStateRatio(kStandardAlgorithm, position, &ratio) != STATUS_SUCCESS) return std::nullopt;
  return ratio * baseClockMhz;
}

std::optional<uint32_t> ChooseFrequency(uint32_t measured, PlausibleRange range, uint32_t position,
                                        uint32_t baseClockMhz) {
  if (range.Holds(measured)) return measured;
  // A processor that was measured at all is running, so its P-state is worth a second try.
  const auto frequency = measured > 0 ? FrequencyOfPState(position, baseClockMhz) : std::nullopt;
  return frequency ? frequency : FrequencyOfPState(position, baseClockMhz);
}

// By processor, the first position that holds it.
std::vector<std::optional<uint32_t>> PositionsOf(const CpuList& byPosition) {
  std::vector<std::optional<uint32_t>> positions(byPosition.size());
  for (auto position = static_cast<uint32_t>(byPosition.size()); position-- > 0;) {
    if (byPosition[position] < std::ssize(positions)) positions[byPosition[position]] = position;
  }
  return positions;
}

}  // namespace

// The fields are null when this begins, and what cannot be had stays so.
bool kCPUPerformance::CaptureCoreFrequencies(nlohmann::json& document) const {
  if (!PerformanceState::Get().FrequencySamplingActive) return false;
  double baseClockMhz = 0;
  double timeStampMhz = 0;
  GetCachedBaseClkFreq(&baseClockMhz, &timeStampMhz);
  TurboRatioLimits limits{};
  if (GetTurboRatioLmtMsr(kStandardAlgorithm, &limits) != STATUS_SUCCESS) return false;
  document[Field::kMaxNonTurboFrequency] = limits.HFMFreq;
  const PlausibleRange range = {kLowestShareOfMinimum * limits.LFMFreq, limits.turboFreq[0]};

  std::vector<std::optional<uint32_t>> positions;
  CoreFrequencyRequest request{.method = kMethodBoth, .processor = kAllProcessors};
  try {
    positions = PositionsOf(AllProcessors());
    request.results.resize(positions.size());
  } catch (const std::bad_alloc&) {
    // Without room for the results nothing is measured, and the frequencies stay null.
    return false;
  }
  // Whatever it fails to measure stays 0.
  ReadFrequency(&request);

  bool stored = false;
  nlohmann::json& cores = document[Field::kCore];
  for (int32_t processor = 0; processor < std::ssize(cores); ++processor) {
    const auto position = processor < std::ssize(positions) ? positions[processor] : std::nullopt;
    if (!position) continue;
    const auto mhz = ChooseFrequency(request.results[*position], range, *position, static_cast<uint32_t>(baseClockMhz));
    if (mhz) cores[processor][Field::kFrequency] = *mhz;
    stored = stored || mhz;
  }
  return stored;
}

}  // namespace Ovr
