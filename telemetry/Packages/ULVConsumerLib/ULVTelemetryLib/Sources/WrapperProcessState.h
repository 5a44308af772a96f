// The wrapper's process-wide state. For its own source files only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ULVTTelemetryWrapper.h"

struct WrapperProcessState {
  std::mutex instanceMutex;  // guards the instance, through its whole initialisation and destruction
  std::unique_ptr<ULVTTelemetryWrapper> instance;
  std::atomic<int32_t> users = 0;
  std::mutex readMutex;  // serialises raw reads: the drivers' devices are opened without sharing
};
