// What all objects of the performance provider share. For the files of that class only.
#pragma once

#include <atomic>
#include <mutex>

#include "CpuPerformance.h"
#include "EventsLib.h"
#include "ProcessState.h"

class ULVTelemetry;

namespace Ovr {

struct PerformanceState {
  // The locks, in the order in which they are taken. TelemetryReadMutex is taken inside UpdateMutex alone.
  std::mutex UpdateMutex;
  std::mutex LifecycleMutex;         // counting objects, and starting, restarting and stopping the sampling
  std::mutex PowerEventMutex;        // the restart after a resume
  std::mutex FrequencyLibraryMutex;  // every call into the frequency library, and its user count
  std::mutex TelemetryReadMutex;

  std::atomic<int32_t> LiveInstanceCount = 0;

  // Under UpdateMutex. The class holds one reference to the wrapper, however many of its objects use it.
  std::atomic<int32_t> TelemetryUserCount = 0;
  ULVTelemetry* TelemetryWrapper = nullptr;
  bool TelemetryAvailable = false;

  // Under LifecycleMutex.
  FrequencyLibraryConfig FrequencyConfig{};
  kCPUPerformance::RegisterList RegisterListCopy;  // what FrequencyConfig points to
  EventsCallbackEntry* PowerEventHandle = nullptr;

  // Changed under LifecycleMutex, read without it.
  std::atomic<bool> FrequencySamplingActive = false;
  std::atomic<bool> EventsLibraryUp = false;
  std::atomic<bool> PowerEventReady = false;  // the resume callback acts only while it is set
  std::atomic<int32_t> StartersInProgress = 0;
  std::atomic<int32_t> FrequencyLibraryUserCount = 0;

  static PerformanceState& Get() { return ProcessWide<PerformanceState>(); }
};

}  // namespace Ovr
