#include "CpuPerformance.h"

#include <algorithm>

#include "CoreFields.h"
#include "DataSchema.h"
#include "PerformanceState.h"

namespace Ovr {
namespace {

using Json = nlohmann::json;

constexpr SchemaField kCoreFields[] = {
    {Field::kScalability, FieldKind::Number, "GHz",
     "Lists a core's scalability measurement. Calculated as unstalled clocks divided by total active clocks. Core "
     "naming starts from Core 0"},
    {Field::kEfficientFrequency, FieldKind::Number, "GHz",
     "Current efficient frequency target for the IA Cores. Core naming starts from Core 0"},
    {Field::kFrequency, FieldKind::Number, "MHz", "Lists a core's CPU Frequency. Core naming starts from Core 0"},
    {Field::kVoltage, FieldKind::Number, "V",
     "Voltage, to be sent as-is to Internal VR, linear, in steps of 2.5mV. valid only if IA modules are supplied by "
     "internal VR, otherwise value should be ignored"},
    {Field::kCurrent, FieldKind::Number, "A",
     "Current, in U7.3 amps. This is the maximal virus current at state. valid only if IA modules are supplied by "
     "internal VR, otherwise value should be ignored"},
    {Field::kPsOverride, FieldKind::Number, "",
     "Internal VR power state (PS). valid only if IA modules are supplied by internal VR, otherwise value should be "
     "ignored"},
};

constexpr SchemaField kPackageFields[] = {
    {Field::kMaxNonTurboFrequency, FieldKind::Number, "MHz", "Max Non Turbo Frequency or HFM."}};

constexpr DataSchema kSchema = {.title = "CPU Performance Provider Data Schema",
                                .description = "CPU Performance Config Schema",
                                .arrayName = Field::kCore,
                                .elementFields = kCoreFields,
                                .rootFields = kPackageFields};

// Ascending, without repeats, and only those below `count`.
CpuList ExistingAmong(const CpuList& processors, int32_t count) {
  std::vector<bool> listed(count);
  for (const int32_t processor : processors) {
    if (processor >= 0 && processor < count) listed[processor] = true;
  }
  CpuList existing;
  for (int32_t processor = 0; processor < count; ++processor) {
    if (listed[processor]) existing.push_back(processor);
  }
  return existing;
}

void Append(CpuList& list, const CpuList& more) { list.insert(list.end(), more.begin(), more.end()); }

}  // namespace

kCPUPerformance::kCPUPerformance(IFramework* framework, const std::string& configuration)
    : TorvikBase(framework, MakeSchemaMap(kSchema), configuration) {
  UseUpdateLock(PerformanceState::Get().UpdateMutex);
  Init();
}

// An object whose set-up fails still answers data requests, without frequencies.
void kCPUPerformance::Init() {
  auto& state = PerformanceState::Get();
  const auto update = LockDataDocument();
  Json document = Json::object();
  document[Field::kCore] = nullptr;
  ReplaceDataDocument(std::move(document));
  BuildSampleNameList();
  m_RegisterList = BuildRegisterList();

  const std::lock_guard lifecycle(state.LifecycleMutex);
  m_Initialised = JoinInstances();
  if (!m_Initialised && state.LiveInstanceCount == 0) {
    StopSampling(m_EventError);
    ReleaseTelemetry();
  }
}

// The caller holds LifecycleMutex.
bool kCPUPerformance::JoinInstances() {
  auto& state = PerformanceState::Get();
  if (state.LiveInstanceCount == 0) {
    state.RegisterListCopy = CopyRegisterList(m_RegisterList.get());
    if (m_RegisterList && !state.RegisterListCopy) return false;
    state.FrequencyConfig = {.revision = 1, .method = kMethodBoth, .registerList = state.RegisterListCopy.get()};
  } else {
    WaitForSamplingStart();
  }
  ++state.LiveInstanceCount;
  return true;
}

kCPUPerformance::~kCPUPerformance() {
  const auto update = LockDataDocument();
  try {
    LeaveInstances();
  } catch (const std::exception&) {
    // What could not be stopped stays for the next object to use; the host's Release must not throw.
  }
}

void kCPUPerformance::LeaveInstances() {
  auto& state = PerformanceState::Get();
  const std::lock_guard lifecycle(state.LifecycleMutex);
  const bool wasLast = std::exchange(m_Initialised, false) && --state.LiveInstanceCount == 0;
  if (std::exchange(m_TelemetryUser, false) && --state.TelemetryUserCount <= 0) ReleaseTelemetry();
  if (wasLast) StopSampling(m_EventError);
}

void kCPUPerformance::GetData(const std::string& /*path*/) {
  const auto& state = PerformanceState::Get();
  const auto update = LockDataDocument();
  PrepareTelemetry();

  // Built aside and put in place whole: a refresh that fails midway leaves the last document as it was.
  Json document = Json::object();
  ResetCoreFields(document);
  // The frequency library stands on the topology and thermal libraries, which another thread may be starting.
  if (m_Initialised && IsInitialised()) StartFrequencySampling();
  CaptureCoreFrequencies(document);
  if (state.TelemetryAvailable) CaptureTelemetry(document[Field::kCore].get_ref<Cores&>(), CollectCpuIndices());

  if (auto error = FindEncodingError(document)) document = std::move(*error);
  ReplaceDataDocument(std::move(document));
}

// The processors whose telemetry fields the document reports: those that the telemetry covers, else the hybrid ones,
// else all.
CpuList kCPUPerformance::CollectCpuIndices() const {
  const int32_t count = LogicalProcessorCount();
  CpuList processors;
  for (const auto& [name, entry] : m_SampleCpuMap) {
    if (!name.starts_with("IA_SCALABILITY")) Append(processors, entry.processors);
  }
  if (!processors.empty()) return ExistingAmong(processors, count);

  Append(processors, Platform().CoreCpuList);
  Append(processors, Platform().NimboCpuList);
  processors = ExistingAmong(processors, count);
  return !processors.empty() ? processors : AllProcessors();
}

CpuList kCPUPerformance::AllProcessors() const {
  CpuList processors(LogicalProcessorCount());
  for (int32_t position = 0; position < std::ssize(processors); ++position) {
    processors[position] = GetCpuIndexAt(position);
  }
  return processors;
}

// Every logical processor has an element, whether the telemetry covers it or not: its measured frequency needs none.
void kCPUPerformance::ResetCoreFields(Json& document) {
  Cores cores(LogicalProcessorCount());
  // Made in place: a spare element to copy from would take memory to destroy.
  for (Json& core : cores) core = NullFields(kCoreFields);
  document[Field::kCore] = std::move(cores);
  document[Field::kMaxNonTurboFrequency] = nullptr;
}

}  // namespace Ovr
