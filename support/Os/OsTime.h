// The millisecond clock and the local time. Safe on any thread.
#pragma once

#include <cstdint>

#include "Status.h"

#pragma pack(push, 1)
struct osLocalTime_t {
  uint8_t second;
  uint8_t minute;
  uint8_t hour;
  uint8_t month;
  uint16_t year;
  uint8_t day;
};
#pragma pack(pop)
static_assert(sizeof(osLocalTime_t) == 7);

// On failure the result is the system's error code, not a status, and the output is untouched.
Status_t osGetCurrentTimeInMilliSec(uint64_t* milliseconds);

Status_t osGetLocalTime(osLocalTime_t* time);
