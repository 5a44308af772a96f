// The library's life cycle, and the checks in front of its algorithms.

#include "CPUThermalLib.h"

#include <cmath>
#include <new>

#include "CPUUtility.h"
#include "Registers.h"
#include "ThermalState.h"

using namespace thermal;

namespace {

constexpr double kNominalBaseClockMhz = 100;

// Any non-zero clock marks the cache as filled. The nominal clock is stored before the reading,
// whose status is not looked at, so the cache has a usable value to fall back on.
void FillBaseClockCache(ThermalLibrary& library) {
  if (library.baseClockMhz != 0) return;
  library.baseClockMhz = kNominalBaseClockMhz;
  GetBaseClkFreq(&library.baseClockMhz, &library.timeStampCounterMhz);
  // Only a difference of exactly 1 is evened out: 99 and 101 become 100, while 99.8 and 102 stay
  // as they were read.
  if (std::abs(library.baseClockMhz - kNominalBaseClockMhz) == 1) library.baseClockMhz = kNominalBaseClockMhz;
}

// Runs at every start. A second one replaces the register record by a new one, so overrides from
// an earlier list do not carry over. The initialised flag is set last, once everything that the
// operations use is in place.
Status_t SetUp(ThermalLibrary& library, const RegisterListNode* overrides) {
  library.registers.reset(new (std::nothrow) RegisterRecord);
  if (!library.registers) return TRACE_FAILURE(g_Trace, STATUS_NO_MEMORY, "\n CPU Thermal key-value pair not passed");
  ApplyRegisterList(kRegisterKeys, overrides, *library.registers);

  uint64_t bar = 0;
  const Status_t status = ReadPCIConfig(kHostBridge, Slot(kSlotMchBarOffset), BytesOf(bar));
  if (status != STATUS_SUCCESS) {
    TRACE(g_Trace, TRACE_ERROR, "\n PCIRead failed 1");
    return TRACE_FAILURE(g_Trace, status, "\n MCH baraddress failed");
  }
  // The value read includes the enable flag, which is taken off to leave the plain address. 0
  // stays 0 and means that the window is not known.
  library.mchBar = bar != 0 ? bar - kMchBarEnabled : 0;

  library.gPkgPowerSkuUnit.reset(new (std::nothrow) PowerUnits);
  if (!library.gPkgPowerSkuUnit) {
    return TRACE_FAILURE(g_Trace, STATUS_NO_MEMORY, "\n gPkgPowerSkuUnit allocation failed");
  }
  FillBaseClockCache(library);
  library.initialised = true;
  return STATUS_SUCCESS;
}

// Also clears up after a SetUp that stopped half-way, as resetting an empty pointer does nothing.
// The library counts as stopped even when the CPU utility library reports a failure. The base
// clock and the energy samples are kept for a later start.
Status_t Release(ThermalLibrary& library) {
  library.initialised = false;
  library.registers.reset();
  library.gPkgPowerSkuUnit.reset();
  const Status_t status = UnInitCPUUtility();
  if (status != STATUS_SUCCESS) TRACE(g_Trace, TRACE_ERROR, "\n CPUUtility UnInitialize failed ");
  return status;
}

// When SetUp fails, even in a second start, everything is released and the library ends up
// stopped. The caller gets SetUp's status, not that of the release.
Status_t Start(ThermalLibrary& library, const RegisterListNode* overrides) {
  // However often it is started, the library holds one use of the CPU utility library.
  Status_t status = library.initialised ? STATUS_SUCCESS : InitCPUUtility();
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n HWAPI Initialize failed ");
  status = SetUp(library, overrides);
  if (status != STATUS_SUCCESS) Release(library);
  return status;
}

// The gate in front of the operations. The start is checked before the output, so a null output
// gives STATUS_NULL_POINTER only once the library runs. The operation may dereference its output,
// because it is not called for a null one.
template <class Operation>
Status_t Run(const TraceScope& trace, const void* output, Operation operation) {
  if (!Library().initialised) return trace.Fail(STATUS_FAILURE, "\n CPUThermalLib not initialised");
  return trace.Exit(output != nullptr ? operation() : STATUS_NULL_POINTER);
}

}  // namespace

Status_t InitCPUThermalLib(const RegisterListNode* overrides) {
  // Registered before the start so that the start's own failures can be traced; a failed start
  // takes the registration back.
  g_Trace.Register("CPUThermalLib");
  TRACE_SCOPE(trace, g_Trace);
  const Status_t status = trace.Exit(Start(Library(), overrides));
  if (status != STATUS_SUCCESS) g_Trace.Unregister();
  return status;
}

Status_t UnInitCPUThermalLib() {
  TRACE_SCOPE(trace, g_Trace);
  // Any use of the CPU utility library would be somebody else's.
  if (!Library().initialised) return STATUS_FAILURE;
  const Status_t status = trace.Exit(Release(Library()));
  g_Trace.Unregister();
  return status;
}

Status_t GetCPUPowerInfoMsr(uint32_t algorithm, CPUPowerInfo* info) {
  TRACE_SCOPE(trace, g_Trace);
  return Run(trace, info, [&] {
    if (algorithm == kResetAlgorithm) {
      // This clears the start of the interval too, so the call that resets only begins a new
      // interval and reports zeros.
      Library().packagePower = {};
      return ComputePowerInfo(kStandardAlgorithm, *info);
    }
    return algorithm <= kFixedUnitAlgorithm ? ComputePowerInfo(algorithm, *info) : STATUS_FAILURE;
  });
}

Status_t GetPlatformPowerInfoMsr(uint32_t algorithm, CPUPowerInfo* info) {
  TRACE_SCOPE(trace, g_Trace);
  return Run(trace, info, [&] {
    // The calibration goes with the samples, so the next sample reads the energy unit again.
    if (algorithm == kResetAlgorithm) Library().platformPower = {};
    return IsStandard(algorithm) || algorithm == kResetAlgorithm ? ComputePlatformPowerInfo(*info) : STATUS_FAILURE;
  });
}

Status_t GetPackagePowerSkuUnitMsr(uint32_t algorithm, PowerUnits* units) {
  TRACE_SCOPE(trace, g_Trace);
  // Checked ahead of Run, here and in GetTurboRatioLmtMsr, so that a null output gives
  // STATUS_FAILURE whether or not the library has been started.
  if (units == nullptr) return trace.Exit(STATUS_FAILURE);
  return Run(trace, units, [&] { return ReadPowerUnits(algorithm, *units); });
}

Status_t GetTurboPowerLimitMsr(uint32_t algorithm, TurboPowerLimits* limits) {
  TRACE_SCOPE(trace, g_Trace);
  return Run(trace, limits, [&] { return ReadPackageLimit(algorithm, *limits); });
}

Status_t GetTurboPowerLimitMMIO(uint32_t algorithm, TurboPowerLimits* limits) {
  TRACE_SCOPE(trace, g_Trace);
  return Run(trace, limits, [&] { return ReadMmioLimit(algorithm, *limits); });
}

Status_t GetSystemTurboPowerLimitMsr(uint32_t algorithm, TurboPowerLimits* limits) {
  TRACE_SCOPE(trace, g_Trace);
  return Run(trace, limits, [&] { return ReadSystemLimit(algorithm, *limits); });
}

Status_t GetTurboRatioLmtMsr(uint32_t algorithm, TurboRatioLimits* limits) {
  TRACE_SCOPE(trace, g_Trace);
  if (limits == nullptr) return trace.Exit(STATUS_FAILURE);
  return Run(trace, limits, [&] { return IsStandard(algorithm) ? ReadTurboRatioLimits(*limits) : STATUS_FAILURE; });
}

Status_t GetCurrentPStateRatio(uint32_t algorithm, uint32_t processor, uint32_t* ratio) {
  TRACE_SCOPE(trace, g_Trace);
  return Run(trace, ratio,
             [&] { return IsStandard(algorithm) ? ReadCurrentRatio(processor, *ratio) : STATUS_FAILURE; });
}

// Does not go through Run, so it needs no start. A call before the start fills the shared cache
// itself; after SetUp has filled it, this only reads.
void GetCachedBaseClkFreq(double* baseClockMhz, double* timeStampCounterMhz) {
  ThermalLibrary& library = Library();
  FillBaseClockCache(library);
  if (baseClockMhz != nullptr) *baseClockMhz = library.baseClockMhz;
  if (timeStampCounterMhz != nullptr) *timeStampCounterMhz = library.timeStampCounterMhz;
}
