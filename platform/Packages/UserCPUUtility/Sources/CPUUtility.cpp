#include "CPUUtility.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "DebugTrace.h"
#include "Registers.h"

namespace {

constexpr uint32_t kSignatureWithoutType = 0xFF0FFF;
constexpr unsigned kSteppingBits = 4;
constexpr uint64_t kSoftwareClockControl = Bit(22);  // EDX of the feature leaf
constexpr uint64_t kThermalMonitor = Bit(29);        // EDX of the feature leaf

constexpr uint32_t kLeafPowerManagement = 6;
constexpr BitField kTurboAvailable = {1, 1};

constexpr uint32_t kMsrClockModulation = 0x19A;
constexpr BitField kDutyCycle = {0, 3};
constexpr uint64_t kModulationEnabled = Bit(4);

constexpr uint32_t kMsrThermalStatus = 0x19C;
constexpr uint64_t kThermalThrottle = Bit(0);
constexpr uint64_t kExternalThrottle = Bit(2);  // PROCHOT, or a forced power reduction

constexpr uint32_t kMsrMiscEnable = 0x1A0;
constexpr BitField kTurboSwitchedOff = {38, 38};

constexpr int32_t kBaseClockOffset = 0x5F60;  // in the MCHBAR window, in kHz
constexpr double kMhzPerKhz = 0.001;
constexpr std::array kNominalClocksMhz = {100.0, 133.0};

constinit TraceModule g_Trace;
constinit uint32_t libCPUUtilsUseCount = 0;

Status_t ReadLeaf(uint32_t processor, uint32_t leaf, CpuidRegisters& registers) {
  const Status_t status = ReadCpuidLeaf(processor, leaf, 0, registers);
  if (status != STATUS_SUCCESS) TRACE(g_Trace, TRACE_ERROR, "\n ReadCPUID failed with return status : 0x%x", status);
  return status;
}

Status_t ReadRegister(uint32_t processor, uint32_t msr, uint64_t& value) {
  const Status_t status = ReadMsrValue(processor, msr, value);
  if (status != STATUS_SUCCESS) TRACE(g_Trace, TRACE_ERROR, "\n ReadMSR failed with return status : 0x%x", status);
  return status;
}

Status_t ReadBaseClockKhz(uint32_t& khz) {
  uint64_t mchBar = 0;
  Status_t status = ReadPCIConfig(kHostBridge, kMchBarOffset, BytesOf(mchBar));
  if (status != STATUS_SUCCESS) {
    TRACE(g_Trace, TRACE_ERROR, "\n MCHBAR PCIRead failed : 0x%x", status);
    return status;
  }
  status = ReadMMIOStored(mchBar & ~kMchBarEnabled, kBaseClockOffset, &khz, sizeof(khz));
  if (status != STATUS_SUCCESS) {
    TRACE(g_Trace, TRACE_ERROR, "\n MCHBAR+0x5F60 ReadMMIOStored failed : 0x%x", status);
    return status;
  }
  if (khz != 0) return STATUS_SUCCESS;
  TRACE(g_Trace, TRACE_ERROR, "\n MCHBAR+0x5F60 BCLK_FREQ=0 (invalid)");
  return STATUS_FAILURE;
}

// Whole MHz. A clock that is one off a nominal one counts as that.
double RoundBaseClock(uint32_t khz) {
  const double mhz = std::floor(khz * kMhzPerKhz + 0.5);
  for (const double nominal : kNominalClocksMhz) {
    if (std::abs(mhz - nominal) <= 1) return nominal;
  }
  return mhz;
}

Status_t IsThrottleSupported(bool& supported) {
  CpuidRegisters features;
  const Status_t status = ReadLeaf(0, kLeafFeatures, features);
  if (status != STATUS_SUCCESS) {
    TRACE(g_Trace, TRACE_ERROR, "\n IsThrottleSupported failed with return status : 0x%x", status);
  }
  supported = (features.edx & kThermalMonitor) != 0;
  TRACE(g_Trace, TRACE_EXIT, "\n return status : 0x%x pThrottleSupported=%d", status, supported);
  return status;
}

// A failed read changes nothing.
void ReadOnDemandThrottling(uint32_t processor, uint32_t& throttling) {
  uint64_t modulation = 0;
  ReadRegister(processor, kMsrClockModulation, modulation);
  if ((modulation & kModulationEnabled) != 0 && kDutyCycle.Of(modulation) != 0) throttling = kThrottlingActive;
}

Status_t ReadAutoThrottling(uint32_t processor, uint32_t& throttling) {
  bool supported = false;
  Status_t status = IsThrottleSupported(supported);
  if (!supported) return status;
  uint64_t thermalStatus = 0;
  status = ReadRegister(processor, kMsrThermalStatus, thermalStatus);
  if ((thermalStatus & (kThermalThrottle | kExternalThrottle)) != 0) throttling = kThrottlingActive;
  return status;
}

}  // namespace

Status_t InitCPUUtility() {
  Status_t status = STATUS_SUCCESS;
  if (libCPUUtilsUseCount == 0) {
    g_Trace.Register("UsrCPUUtility");
    DebugSetTraceLevel(g_Trace.Handle(), TRACE_ALL, 0);
    status = HWAPIInitialize();
  }
  if (status == STATUS_SUCCESS) {
    ++libCPUUtilsUseCount;
  } else {
    TRACE(g_Trace, TRACE_ERROR, "\n HWAPIInitialize failed with return status : 0x%x", status);
  }
  TRACE(g_Trace, TRACE_EXIT, "\n return status : 0x%x libCPUUtilsUseCount=%u", status, libCPUUtilsUseCount);
  if (libCPUUtilsUseCount == 0) g_Trace.Unregister();
  return status;
}

Status_t UnInitCPUUtility() {
  TRACE_SCOPE(trace, g_Trace);
  if (libCPUUtilsUseCount == 0) {
    return trace.Fail(STATUS_FAILURE, "UnInitCPUUtility called with use count already at 0");
  }
  const Status_t status = --libCPUUtilsUseCount == 0 ? HWAPITerminate() : STATUS_SUCCESS;
  if (status != STATUS_SUCCESS) {
    TRACE(g_Trace, TRACE_ERROR, "\n HWAPITerminate failed with return status : 0x%x", status);
  }
  TRACE(g_Trace, TRACE_EXIT, "\nstatus = %d libCPUUtilsUseCount=%u ", static_cast<int>(status), libCPUUtilsUseCount);
  if (libCPUUtilsUseCount == 0) g_Trace.Unregister();
  return status;
}

Status_t GetprocessorID(uint32_t* signature) {
  TRACE_SCOPE(trace, g_Trace);
  if (signature == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  CpuidRegisters features;
  const Status_t status = ReadCpuidLeaf(kAnyProcessor, kLeafFeatures, 0, features);
  if (status != STATUS_SUCCESS) {
    TRACE(g_Trace, TRACE_ERROR, "ReadCPUID failed");
    TRACE(g_Trace, TRACE_EXIT, "return status 0x%x", status);
    return status;
  }
  const uint32_t masked = features.eax & kSignatureWithoutType;
  *signature = masked >> kSteppingBits;
  TRACE(g_Trace, TRACE_EXIT, "\n return status : 0x%x cpuid=0x%x", status, masked);
  return status;
}

Status_t GetBaseClkFreq(double* baseClockMhz, double* timeStampCounterMhz) {
  TRACE_SCOPE(trace, g_Trace);
  if (baseClockMhz == nullptr || timeStampCounterMhz == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  uint64_t platformInfo = 0;
  Status_t status = ReadMsrValue(0, kMsrPlatformInfo, platformInfo);
  if (status != STATUS_SUCCESS) {
    TRACE(g_Trace, TRACE_ERROR, "\n MSR 0xCE read failed : 0x%x", status);
    return trace.Exit(status);
  }
  uint32_t khz = 0;
  status = ReadBaseClockKhz(khz);
  if (status != STATUS_SUCCESS) return trace.Exit(status);

  const uint32_t ratio = std::max(kMaxNonTurboRatio.Of(platformInfo), 1U);
  *baseClockMhz = RoundBaseClock(khz);
  *timeStampCounterMhz = ratio * *baseClockMhz;
  TRACE(g_Trace, TRACE_INFO, "\n MCHBAR+0x5F60 BCLK_FREQ=%u KHz -> BCLK=%f MHz, maxNonTurboRatio=%d, TSCFreq=%f MHz",
        khz, *baseClockMhz, static_cast<int>(ratio), *timeStampCounterMhz);
  return trace.Exit(STATUS_SUCCESS);
}

Status_t IsThrottleEnabled(uint32_t processor, uint32_t* onDemandThrottling, uint32_t* autoThrottling) {
  TRACE_SCOPE(trace, g_Trace);
  if (onDemandThrottling == nullptr || autoThrottling == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  *onDemandThrottling = kThrottlingNotActive;
  *autoThrottling = kThrottlingNotActive;
  CpuidRegisters features;
  Status_t status = ReadLeaf(processor, kLeafFeatures, features);
  if (status != STATUS_SUCCESS) return trace.Exit(status);

  if ((features.edx & kSoftwareClockControl) != 0) ReadOnDemandThrottling(processor, *onDemandThrottling);
  status = ReadAutoThrottling(processor, *autoThrottling);
  TRACE(g_Trace, TRACE_EXIT, "\n return status : 0x%x pOnDemandThrottling=%d pAutoThrottling=%d", status,
        static_cast<int>(*onDemandThrottling), static_cast<int>(*autoThrottling));
  return status;
}

Status_t IsTurboSupportEnabled(uint32_t processor, uint32_t* turbo) {
  TRACE_SCOPE(trace, g_Trace);
  if (turbo == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  *turbo = kTurboNotSupported;
  CpuidRegisters powerManagement;
  uint64_t miscEnable = 0;
  Status_t status = ReadLeaf(processor, kLeafPowerManagement, powerManagement);
  if (status == STATUS_SUCCESS) status = ReadRegister(processor, kMsrMiscEnable, miscEnable);
  if (status != STATUS_SUCCESS) return trace.Exit(status);

  // Switching turbo off also clears its CPUID flag, so the register speaks first.
  const bool switchedOff = kTurboSwitchedOff.Of(miscEnable) != 0;
  const bool available = kTurboAvailable.Of(powerManagement.eax) != 0;
  TRACE(g_Trace, TRACE_INFO, "MSRValue = %d CPUIDValue = %d \n", switchedOff, available);
  *turbo = switchedOff ? kTurboDisabled : available ? kTurboEnabled : kTurboNotSupported;
  TRACE(g_Trace, TRACE_EXIT, "\n return status : 0x%x TurboSupportEnabled=%d", status, static_cast<int>(*turbo));
  return status;
}
