#include "OsTime.h"

#include "SystemClock.h"

Status_t osGetCurrentTimeInMilliSec(uint64_t* milliseconds) {
  constexpr double kMillisecondsPerSecond = 1000.0;
  if (milliseconds == nullptr) return STATUS_NULL_POINTER;
  int64_t counter = 0;
  int64_t frequency = 0;
  const sys::Error error = sys::ReadPerformanceCounter(counter, frequency);
  // System error 1 would read as success.
  if (error != sys::kOk) return error == STATUS_SUCCESS ? STATUS_FAILURE : error;
  *milliseconds =
      static_cast<uint64_t>(static_cast<double>(counter) / static_cast<double>(frequency) * kMillisecondsPerSecond);
  return STATUS_SUCCESS;
}

Status_t osGetLocalTime(osLocalTime_t* time) {
  if (time == nullptr) return STATUS_NULL_POINTER;
  const sys::LocalTime now = sys::ReadLocalTime();
  *time = {.second = static_cast<uint8_t>(now.second),
           .minute = static_cast<uint8_t>(now.minute),
           .hour = static_cast<uint8_t>(now.hour),
           .month = static_cast<uint8_t>(now.month),
           .year = now.year,
           .day = static_cast<uint8_t>(now.day)};
  return STATUS_SUCCESS;
}
