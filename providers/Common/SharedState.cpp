// Starting and releasing the platform libraries.

#include "SharedState.h"

#include <algorithm>

#include "CPUThermalLib.h"
#include "CPUUtility.h"
#include "ProcessState.h"
#include "Text.h"
#include "TorvikBase.h"

namespace Ovr {
namespace {

struct PlatformSignature {
  std::string_view signature;
  std::string_view codeName;
};

// clang-format off
constexpr PlatformSignature kPlatformSignatures[] = {
    {"0X9067", "YWK"}, {"0X906A", "YWK"}, {"0XB06E", "YWK"}, {"0XB06F", "YWK"},
    {"0XB067", "KVD"}, {"0XB06A", "KVD"},
    {"0XA06A", "QZN"}, {"0XA06C", "QZN"},
    {"0XB06C", "HGS"}, {"0XB06D", "HGS"},
    {"0XB065", "ZOB"}, {"0XC065", "ZOB"}, {"0XC066", "ZOB"}, {"0XC06A", "ZOB"},
    {"0XC06C", "FEJ"},
    {"0XD065", "UMY"},
    {"0X300F1", "SIQ"}, {"0X300F3", "SIQ"},
};
// clang-format on

bool Started(bool& up, Status_t status) { return up = status == STATUS_SUCCESS; }

void StopLibraries(SharedState& state) {
  if (std::exchange(state.thermalUp, false)) UnInitCPUThermalLib();
  if (std::exchange(state.topologyUp, false)) LibTopologyTerminate();
  if (std::exchange(state.cpuUtilityUp, false)) UnInitCPUUtility();
}

void StopCounter(SharedState& state) {
  const auto lock = LockUnlessOrphaned(state.counterMutex);
  if (!lock) return;
  if (std::exchange(state.counterUp, false)) state.counter->UnInitPerfCounterlib();
  state.counter.reset();
}

void ForgetPlatform(SharedState& state) {
  state.facts = {};
  state.coreTypeRecords.reset();
  state.logicalProcessorCount = 0;
  state.platformKnown = false;
}

}  // namespace

void TorvikBase::StartSharedState() {
  auto& state = ProcessWide<SharedState>();
  const std::lock_guard lock(state.SharedStateMutex);
  if (state.initialised) return;
  try {
    state.initialised = RunStartSteps();
  } catch (const std::exception&) {
    // That step has failed like any other.
  }
  if (state.initialised) return;
  StopCounter(state);
  StopLibraries(state);
  ForgetPlatform(state);
}

bool TorvikBase::RunStartSteps() {
  auto& state = ProcessWide<SharedState>();
  if (!Started(state.cpuUtilityUp, InitCPUUtility())) return false;
  if (!Started(state.topologyUp, LibTopologyInit())) return false;
  ReadProcessorDetails();
  state.logicalProcessorCount = GetLogicalCpuCount();
  if (IsHybridProcessor(&m_IsHybrid) != STATUS_SUCCESS || !DescribeCores()) return false;
  if (!Started(state.thermalUp, InitCPUThermalLib(m_ThermalRegisterList))) return false;
  state.counter.reset(CreatePerformanceCounter());
  if (!state.counter || !Started(state.counterUp, state.counter->InitPerfCounterlib())) return false;
  if (!state.platformKnown) DetectPlatform();
  return true;
}

void TorvikBase::ReadProcessorDetails() {
  if (LibTopologygetProcDetails(&m_ProcDetails) == STATUS_SUCCESS) return;
  osMemSet(&m_ProcDetails, sizeof(m_ProcDetails), 0, sizeof(m_ProcDetails));
  m_ProcDetails.logicalProcessorCount = m_ProcDetails.physicalCoreCount = 1;
}

void TorvikBase::DetectPlatform() {
  uint32_t signature = 0;
  if (GetprocessorID(&signature) != STATUS_SUCCESS) return;
  std::string text = "0x" + FormatHex(signature);
  for (char& character : text) {
    if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
  }
  auto& state = ProcessWide<SharedState>();
  state.facts.PlatformCodeName = LookupPlatformCodeName(text);
  state.platformKnown = !state.facts.PlatformCodeName.empty();
}

std::string_view TorvikBase::LookupPlatformCodeName(std::string_view signature) {
  const auto* row = std::ranges::find(kPlatformSignatures, signature, &PlatformSignature::signature);
  return row != std::end(kPlatformSignatures) ? row->codeName : std::string_view();
}

void TorvikBase::ReleaseSharedState() {
  auto& state = ProcessWide<SharedState>();
  const auto lock = LockUnlessOrphaned(state.SharedStateMutex);
  if (!lock || !state.initialised.exchange(false)) return;
  StopLibraries(state);
  StopCounter(state);
  ForgetPlatform(state);
}

void TorvikBase::OnProcessExit() {
  osBeginProcessExit();
  ReleaseSharedState();
}

}  // namespace Ovr
