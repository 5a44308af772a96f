// Facts about the processor: its signature, its clocks, throttling and turbo.
//
// Callers serialise InitCPUUtility and UnInitCPUUtility. The rest keeps no state, may run on any thread, and needs
// only the register-access library to be started, by whomever.
#pragma once

#include <cstdint>

#include "Status.h"

constexpr uint32_t kThrottlingActive = 2;
constexpr uint32_t kThrottlingNotActive = 3;  // also left by a failed call

constexpr uint32_t kTurboNotSupported = 0;  // also left by a failed call
constexpr uint32_t kTurboEnabled = 2;
constexpr uint32_t kTurboDisabled = 3;

// Counted. The library holds one use of the register-access library while it has users.
Status_t InitCPUUtility();
Status_t UnInitCPUUtility();

// CPUID's signature without the processor type, and with the stepping shifted out.
Status_t GetprocessorID(uint32_t* signature);

// Needs PCI configuration data. Without any it gives STATUS_INVALID_PARAMETER and leaves the outputs alone.
Status_t GetBaseClkFreq(double* baseClockMhz, double* timeStampCounterMhz);

// A clock-modulation register that cannot be read counts as no on-demand throttling, and does not fail the call.
Status_t IsThrottleEnabled(uint32_t processor, uint32_t* onDemandThrottling, uint32_t* autoThrottling);

Status_t IsTurboSupportEnabled(uint32_t processor, uint32_t* turbo);
