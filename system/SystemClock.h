// Clocks and sleep.
#pragma once

#include <chrono>
#include <cstdint>

#include "SystemTypes.h"

namespace sys {

struct LocalTime {
  uint16_t year, month, day, hour, minute, second;
};

Error ReadPerformanceCounter(int64_t& counter, int64_t& frequency);

// Milliseconds since the machine started.
uint64_t TickCount();

// The wall clock, in units of 100 ns since 1970-01-01 00:00 UTC.
int64_t WallClock();
constexpr int64_t kWallClockTicksPerMillisecond = 10'000;
constexpr int64_t kWallClockTicksPerSecond = 10'000'000;
// The wall clock's units, for times that come from elsewhere, such as a file's last write.
using WallClockTicks = std::chrono::duration<int64_t, std::ratio<1, kWallClockTicksPerSecond>>;

LocalTime ReadLocalTime();

// Lets time pass for the hardware or a service. The simulator moves its clock and returns at once.
void Sleep(uint32_t milliseconds);

// One step of waiting for another thread of this process. The simulator gives that thread real time and leaves its
// clock alone, so measure the time-out of such a wait with TickCount.
void WaitForOtherThread(uint32_t milliseconds);

}  // namespace sys
