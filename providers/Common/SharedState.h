// The platform state that all providers of the process share. For the files of TorvikBase only.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "OsMemory.h"
#include "PlatformFacts.h"
#include "TopologyLib.h"
#include "WinPerfCounter.h"

namespace Ovr {

struct SharedState {
  // Held through the start and the release, and never together with a provider's update lock.
  std::mutex SharedStateMutex;

  // Set last. What follows is written only while it is clear, so a refresh that finds it set needs no lock.
  std::atomic<bool> initialised = false;
  std::atomic<int32_t> logicalProcessorCount = 0;
  std::atomic<bool> platformKnown = false;
  PlatformFacts facts;
  OsBlock<CoreTypeStruct*> coreTypeRecords;  // the entries belong to the topology library

  std::mutex counterMutex;  // held from a read of the counter object until its records are freed
  std::unique_ptr<WinPerfCounter> counter;

  // The starts that a release or an undo has to take back.
  bool cpuUtilityUp = false;
  bool topologyUp = false;
  bool thermalUp = false;
  bool counterUp = false;
};

}  // namespace Ovr
