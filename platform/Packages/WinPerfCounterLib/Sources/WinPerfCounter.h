// Windows performance counters: by category, and per graphics adapter or NPU.
//
// The object has no lock and every read changes it. Threads that share one serialise all their calls, each read
// together with the use and the release of its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Status.h"

constexpr size_t kPerfCounterNameSize = 256;

struct PerfCounterRecord {
  char name[kPerfCounterNameSize];
  uint64_t value;
};

// A read returns an array that stays the object's: it ends with FreePerfCounterData or with the next read. A failed
// read gives a count of 0, and may still return an array. Rate counters give the rate since the previous read.
class WinPerfCounter {
 public:
  virtual Status_t InitPerfCounterlib() = 0;
  virtual Status_t UnInitPerfCounterlib() = 0;

  // One record per device, by ascending name, with the sum of its matching instances. `deviceType` contains "GPU" or
  // "NPU". Memory comes in whole GiB, and a percentage is at most 100.
  virtual PerfCounterRecord* GetPerfCounterData(std::string_view object, std::string_view counter,
                                                std::string_view instance, std::string_view deviceType,
                                                uint64_t& count) = 0;
  // One record per instance, in the system's order.
  virtual PerfCounterRecord* GetPerfCounterData(std::string_view category, std::string_view counter,
                                                uint64_t& count) = 0;
  virtual PerfCounterRecord* GetPerfCounterData(std::string_view category, std::string_view counter,
                                                std::string_view instance, uint64_t& count) = 0;
  // STATUS_INVALID_PARAMETER for anything but the array of the last read.
  virtual Status_t FreePerfCounterData(PerfCounterRecord* records) = 0;

  // The used physical memory in GiB, or "NA".
  virtual Status_t GetSystemMemoryUsage(std::string& usage) = 0;

  virtual ~WinPerfCounter() = default;
};

// For the caller to delete. Null when memory runs out.
WinPerfCounter* CreatePerformanceCounter();
