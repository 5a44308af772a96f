#include "SystemClock.h"

#include <bit>

#include "WindowsApi.h"

namespace sys {

Error ReadPerformanceCounter(int64_t& counter, int64_t& frequency) {
  LARGE_INTEGER ticks, ticksPerSecond;
  if (!QueryPerformanceCounter(&ticks) || !QueryPerformanceFrequency(&ticksPerSecond)) return Failure();
  counter = ticks.QuadPart;
  frequency = ticksPerSecond.QuadPart;
  return kOk;
}

uint64_t TickCount() { return GetTickCount64(); }

int64_t WallClock() {
  constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return std::bit_cast<int64_t>(now) - kSecondsFrom1601To1970 * kWallClockTicksPerSecond;
}

LocalTime ReadLocalTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

void WaitForOtherThread(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace sys
