#include "ResidencyStore.h"

#include <algorithm>

#include "SystemClock.h"
#include "Text.h"

namespace {

constexpr const char* kNoResidency = "0";
// What one tick of 30.5 microseconds is of a millisecond. This is one step above the double that is nearest to 3.05.
constexpr double kPercentPerPchTick = 3.0500000000000003;
constexpr double kLpmCounterRange = 0x1p64;

uint64_t NowInSeconds() { return static_cast<uint64_t>(sys::WallClock() / sys::kWallClockTicksPerSecond); }
uint64_t NowInMilliseconds() { return static_cast<uint64_t>(sys::WallClock() / sys::kWallClockTicksPerMillisecond); }

}  // namespace

void ResidencyStore::ResetResidencyState() {
  m_Lpm.fill({NowInSeconds(), 0});
  m_Pch.fill({});
  LoadLpmResidencyData();
}

uint8_t ResidencyStore::PchSlot(const std::string& sampleName) {
  if (const auto known = m_PchSlotNames.find(sampleName); known != m_PchSlotNames.end()) return known->second;
  if (m_PchSlotCount >= kPchSlots) return kPchSlots;
  m_PchSlotNames.emplace(sampleName, m_PchSlotCount);
  return m_PchSlotCount++;
}

std::string ResidencyStore::ComputePchResidencyPercent(uint8_t slot, uint32_t counter) {
  if (slot >= kPchSlots) return kNoResidency;
  const uint64_t now = NowInMilliseconds();
  PchReading& previous = m_Pch[slot];
  double percent = 0;
  if (previous.milliseconds != 0 && previous.milliseconds < now) {
    const uint32_t ticks = counter - previous.counter;  // right also across the counter's wrap
    percent = std::min(kFullPercent, kPercentPerPchTick / static_cast<double>(now - previous.milliseconds) * ticks);
  }
  previous = {now, counter};
  SaveLpmResidencyData();
  return FormatFixed(percent);
}

std::string ResidencyStore::ComputeLpmResidencyPercent(uint8_t slot, double counter, double crystalHertz) {
  if (slot >= kLpmSlots) return kNoResidency;
  const uint64_t now = NowInSeconds();
  LpmReading& previous = m_Lpm[slot];
  const double ticks =
      counter >= previous.counter ? counter - previous.counter : kLpmCounterRange - previous.counter + counter;
  double percent = 0;
  if (now != previous.seconds) {
    const double residentSeconds = crystalHertz != 0 ? ticks / crystalHertz : 0;
    percent = residentSeconds / static_cast<double>(static_cast<int64_t>(now - previous.seconds)) * kFullPercent;
  }
  previous = {now, counter};
  return percent > kFullPercent ? kNoResidency : FormatFixed(percent);
}
