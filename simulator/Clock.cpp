/*
 * Derives the tick count, performance counter, wall clock and local time from one count of elapsed
 * milliseconds in the shared state, so that they agree with each other. Sleep does not wait but
 * moves that count on through AdvanceClock. WaitForOtherThread is the opposite: it spends real
 * time and leaves the count alone.
 */
#include <chrono>
#include <thread>

#include "State.h"
#include "SystemClock.h"

namespace sim {

void AdvanceClock(uint64_t milliseconds) {
  const Access access;
  access->elapsedMs += milliseconds;
  // Wakes waiting threads, which may be waiting for this point in time.
  access.Notify();
}

uint64_t ElapsedMilliseconds() { return Access()->elapsedMs; }

}  // namespace sim

namespace sys {

using sim::Call;
using sim::Entry;

Error ReadPerformanceCounter(int64_t& counter, int64_t& frequency) {
  constexpr int64_t kTicksPerMillisecond = 10'000;
  const Entry entry(Call::ReadPerformanceCounter);
  if (entry.Error() != kOk) return entry.Error();
  // 10,000,000 ticks a second; at a tick count of 5 the counter reads 55,000.
  frequency = 1000 * kTicksPerMillisecond;
  // Half-way through the millisecond, so that a reader's rounding cannot land in the one before.
  counter = static_cast<int64_t>(TickCount()) * kTicksPerMillisecond + kTicksPerMillisecond / 2;
  return kOk;
}

uint64_t TickCount() { return sim::kBootTickCount + sim::ElapsedMilliseconds(); }

int64_t WallClock() {
  return sim::kBootWallClockSeconds * kWallClockTicksPerSecond +
         static_cast<int64_t>(sim::ElapsedMilliseconds()) * kWallClockTicksPerMillisecond;
}

LocalTime ReadLocalTime() {
  using namespace std::chrono;
  // The division drops the part of a second. No time zone is applied.
  const sys_seconds now{seconds(WallClock() / kWallClockTicksPerSecond)};
  const year_month_day date(floor<days>(now));
  const hh_mm_ss time(now - floor<days>(now));
  const auto field = [](auto value) { return static_cast<uint16_t>(value); };
  return {field(static_cast<int>(date.year())),
          field(static_cast<unsigned>(date.month())),
          field(static_cast<unsigned>(date.day())),
          field(time.hours().count()),
          field(time.minutes().count()),
          field(time.seconds().count())};
}

void Sleep(uint32_t milliseconds) {
  const Entry entry(Call::Sleep);
  sim::AdvanceClock(milliseconds);
}

void WaitForOtherThread(uint32_t /*milliseconds*/) {
  constexpr std::chrono::microseconds kRealWait(100);
  // Unlocked, as the other thread needs the state to get on.
  Entry(Call::WaitForOtherThread).Unlocked([&] { std::this_thread::sleep_for(kRealWait); });
}

}  // namespace sys
