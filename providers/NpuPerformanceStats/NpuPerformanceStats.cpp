#include "NpuPerformanceStats.h"

#include <mutex>

#include "DataSchema.h"
#include "ProcessState.h"

namespace Ovr {
namespace {

constexpr const char* kNpu = "NPU";
constexpr const char* kComputeUtilization = "ComputeEngineUtilization";
constexpr const char* kSharedMemory = "SharedMemoryUsage";
constexpr const char* kDedicatedMemory = "DedicatedMemoryUsage";
constexpr const char* kCommittedMemory = "TotalMemoryCommitted";
constexpr const char* kCopyUsage = "CopyEngineUsage";

constexpr SchemaField kDeviceFields[] = {
    {kComputeUtilization, FieldKind::Number, "Percent", "Performance corresponding to compute engine [NPU]"},
    {kSharedMemory, FieldKind::Number, "GB", "Amount of memory shared with CPU"},
    {kDedicatedMemory, FieldKind::Number, "GB", "Amount of memory dedicated for NPU instance"},
    {kCommittedMemory, FieldKind::Number, "GB", ""},
    {kCopyUsage, FieldKind::Number, "Percent", "Performance corresponding to copy engine [VPU]"},
    // Published as a number, although the values are texts.
    {"Name", FieldKind::Number, "", "Name of the NPU instance"},
};

constexpr DataSchema kSchema = {.title = "NPU Performance Stats Provider Data Schema",
                                .description = "NPU Performance Stats Config Schema",
                                .arrayName = kNpu,
                                .elementFields = kDeviceFields};

struct NpuState {
  std::mutex updateMutex;
};

}  // namespace

NPUPerformanceStats::NPUPerformanceStats(IFramework* framework, const std::string& configuration)
    : TorvikBase(framework, MakeSchemaMap(kSchema), configuration) {
  UseUpdateLock(ProcessWide<NpuState>().updateMutex);
  ReplaceDataDocument(EmptyDocument());
  BuildCounterSpecs();
}

void NPUPerformanceStats::GetData(const std::string& /*path*/) {
  const auto lock = LockDataDocument();
  // Built aside and put in place whole: a refresh that fails midway leaves the last document as it was.
  nlohmann::json document = EmptyDocument();
  if (IsInitialised()) {
    for (const auto& [name, spec] : m_Metrics) {
      std::string metricName = name;
      CapturePerfCounters(kNpu, spec, document, metricName);
      if (FindEncodingError(document)) {
        document = 0;
        break;
      }
    }
  }
  ReplaceDataDocument(std::move(document));
}

// One element of nulls. Each refresh starts from it, so that a device that has gone or cannot be read leaves no old
// figures behind.
nlohmann::json NPUPerformanceStats::EmptyDocument() {
  nlohmann::json devices = nlohmann::json::array();
  devices.push_back(NullFields(kDeviceFields));
  nlohmann::json document = nlohmann::json::object();
  document[kNpu] = std::move(devices);
  return document;
}

void NPUPerformanceStats::BuildCounterSpecs() {
  m_Metrics = {
      {kComputeUtilization, {"*3d*", "GPU Engine", "Utilization Percentage"}},
      {kCopyUsage, {"*copy*", "GPU Engine", "Utilization Percentage"}},
      {kDedicatedMemory, {"*", "GPU Adapter Memory", "Dedicated Usage"}},
      {kSharedMemory, {"*", "GPU Adapter Memory", "Shared Usage"}},
      {kCommittedMemory, {"*", "GPU Adapter Memory", "Total Committed"}},
  };
}

}  // namespace Ovr
