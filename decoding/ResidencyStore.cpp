#include "ResidencyStore.h"

#include <algorithm>
#include <utility>

#include "DebugTrace.h"
#include "SystemClock.h"
#include "Text.h"

namespace {

constexpr const char* kNoResidency = "0";
// What one tick of 30.5 microseconds is of a millisecond. This is one step above the double that is nearest to 3.05.
constexpr double kPercentPerPchTick = 3.0500000000000003;
constexpr double kLpmCounterRange = 0x1p64;

uint64_t NowInSeconds() { return static_cast<uint64_t>(sys::WallClock() / sys::kWallClockTicksPerSecond); }
uint64_t NowInMilliseconds() { return static_cast<uint64_t>(sys::WallClock() / sys::kWallClockTicksPerMillisecond); }

// Never registered, so it writes nothing.
const TraceModule& Silent() {
  static const TraceModule silent;
  return silent;
}

}  // namespace

ResidencyStore::ResidencyStore(const TraceModule* trace) : m_Trace(trace != nullptr ? *trace : Silent()) {}

void ResidencyStore::ResetResidencyState() {
  // All that can fail happens on the copy, which is taken only once it is whole.
  PchState pch = {.names = m_Pch.names, .count = m_Pch.count};
  // A file that is there but cannot be read may well hold these same readings, saved by this store.
  if (LoadLpmResidencyData(pch) == Load::kUnreadable) pch.readings = m_Pch.readings;
  m_Pch = std::move(pch);
  m_Lpm.fill({NowInSeconds(), 0});
}

std::bitset<ResidencyStore::kPchSlots> ResidencyStore::SlotsInUse() const {
  std::bitset<kPchSlots> inUse;
  for (const auto& [name, slot] : m_Pch.names) inUse.set(slot);
  return inUse;
}

uint8_t ResidencyStore::PchSlot(const std::string& sampleName) {
  if (const auto known = m_Pch.names.find(sampleName); known != m_Pch.names.end()) return known->second;
  if (sampleName.size() > kMaxNameBytes) return kPchSlots;
  const std::bitset<kPchSlots> inUse = SlotsInUse();
  if (inUse.all()) return kPchSlots;
  uint8_t slot = m_Pch.count;
  if (slot == kPchSlots) {
    // The stored slots need not be the lowest ones.
    for (slot = 0; inUse.test(slot); ++slot) {
    }
  }
  m_Pch.names.emplace(sampleName, slot);
  if (slot == m_Pch.count) ++m_Pch.count;
  return slot;
}

std::string ResidencyStore::ComputePchResidencyPercent(uint8_t slot, uint32_t counter) {
  if (slot >= kPchSlots) return kNoResidency;
  const uint64_t now = NowInMilliseconds();
  PchReading& previous = m_Pch.readings[slot];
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
