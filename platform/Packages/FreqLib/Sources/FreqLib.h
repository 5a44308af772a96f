// The effective frequency of logical processors. The library writes no trace.
//
// There is no lock: the caller serialises all calls, which may come from any thread. Each call leaves the thread's
// affinity as it found it.
#pragma once

#include <cstdint>
#include <vector>

#include "RegisterList.h"
#include "Status.h"

// Unhalted cycles against the ACPI power-management timer, measured by the driver.
constexpr uint32_t kMethodNonTurbo = 0;
// Two free-running counters, APERF and MPERF unless overridden, since the previous request.
constexpr uint32_t kMethodTurbo = 1;
// The turbo method where it can be had, else the other.
constexpr uint32_t kMethodBoth = 2;

constexpr uint32_t kAllProcessors = 2048;

struct FrequencyLibraryConfig {
  uint64_t reserved = 0;  // not read
  uint32_t revision = 0;  // not read
  uint32_t method = kMethodNonTurbo;
  const RegisterListNode* registerList = nullptr;
};

struct CoreFrequencyRequest {
  uint64_t reserved = 0;  // not read
  uint32_t method = kMethodNonTurbo;
  uint32_t processor = 0;
  // In MHz, 0 where there is no measurement. The caller sizes it: one, or one per logical processor for kAllProcessors.
  std::vector<uint32_t> results;
};

// The library's own counted use of the register-access library, which everything below needs.
Status_t FreqLibHWAPIInitialize();
Status_t FreqLibHWAPITerminate();

// Programs a performance counter on each processor, unless the method is the turbo one. It sees only processor 0
// unless the topology library is started. Not counted: a second start replaces the first.
Status_t InitFreqLib(const FrequencyLibraryConfig* config);
Status_t UnInitFreqLib();

// STATUS_INVALID_PARAMETER before the start, for an unknown processor, and when the results do not fit.
// With APERF and MPERF, the two methods that may use them wait 95 ms first.
Status_t GetCoreFrequency(CoreFrequencyRequest* request);

// Whether the processor runs above its non-turbo maximum: 1 or 0.
Status_t IsTurboActive(uint32_t processor, uint8_t* active);
