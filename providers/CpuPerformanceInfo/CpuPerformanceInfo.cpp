#include "CpuPerformanceInfo.h"

#include <algorithm>
#include <mutex>

#include "CPUUtility.h"
#include "DataSchema.h"
#include "ProcessState.h"

namespace Ovr {
namespace {

using Json = nlohmann::json;

constexpr const char* kCore = "Core";
constexpr const char* kThrottlingStatus = "ThrottlingStatus";
constexpr const char* kUtilization = "Utilization";
constexpr const char* kType = "Type";

constexpr SchemaField kCoreFields[] = {
    {kThrottlingStatus, FieldKind::Boolean, "",
     "Indicates Throttling status for the Cores.The Core count starts from 0"},
    {kUtilization, FieldKind::Number, "%",
     "Indicates CPU Utilization percentage for the Cores.The Core count starts from 0"},
    {kType, FieldKind::Text, "", "Core Type."},
};

constexpr DataSchema kSchema = {.title = "kCPU Performance Provider Data Schema",
                                .description = "kCPU Performance Config Schema",
                                .arrayName = kCore,
                                .elementFields = kCoreFields};

struct InfoState {
  std::mutex updateMutex;
};

}  // namespace

kCPUPerformanceInfo::kCPUPerformanceInfo(IFramework* framework, const std::string& configuration)
    : TorvikBase(framework, MakeSchemaMap(kSchema), configuration) {
  UseUpdateLock(ProcessWide<InfoState>().updateMutex);
  const auto lock = LockDataDocument();
  Json document = Json::object();
  document[kCore] = nullptr;
  ReplaceDataDocument(std::move(document));
}

void kCPUPerformanceInfo::GetData(const std::string& /*path*/) {
  const auto lock = LockDataDocument();
  Cores cores = ResetCoreFields();
  if (IsInitialised()) {
    CaptureUtilizationAndThrottling(cores);
    for (const auto& [position, entry] : Platform().CoreTypeMap) {
      for (const int32_t processor : entry.processors) {
        if (processor < std::ssize(cores)) cores[processor][kType] = entry.type;
      }
    }
  }

  // Built aside and put in place whole: a refresh that fails midway leaves the last document as it was.
  Json document = Json::object();
  document[kCore] = std::move(cores);
  if (FindEncodingError(document))
    document = Json::parse(document.dump(-1, ' ', false, Json::error_handler_t::replace));
  ReplaceDataDocument(std::move(document));
}

// "Core" is an array even when no processor is known: the schema would reject null.
kCPUPerformanceInfo::Cores kCPUPerformanceInfo::ResetCoreFields() {
  Cores cores(LogicalProcessorCount());
  // Made in place: a spare element to copy from would take memory to destroy.
  for (Json& core : cores) core = NullFields(kCoreFields);
  return cores;
}

void kCPUPerformanceInfo::CaptureUtilizationAndThrottling(Cores& cores) {
  m_UtilizationCounter = {.instance = "*", .object = "Processor", .counter = "% Processor Time"};
  for (uint32_t processor = 0; processor < cores.size(); ++processor) {
    uint32_t onDemand = 0;
    uint32_t automatic = 0;
    if (IsThrottleEnabled(processor, &onDemand, &automatic) != STATUS_SUCCESS) continue;
    cores[processor][kThrottlingStatus] = onDemand == kThrottlingActive || automatic == kThrottlingActive;
  }
  // The instances come in processor order, followed by their total.
  ReadPerfCounter(m_UtilizationCounter, std::nullopt, [&cores](std::span<const PerfCounterRecord> records) {
    const size_t count = std::min(records.size() - 1, cores.size());
    for (size_t processor = 0; processor < count; ++processor)
      cores[processor][kUtilization] = records[processor].value;
  });
}

}  // namespace Ovr
