#include "TorvikBase.h"

#include "JsonBuilding.h"
#include "ProcessState.h"
#include "SharedState.h"

namespace Ovr {

TorvikBase::TorvikBase(IFramework* framework, const SchemaMap& schemas, const std::string& configuration)
    : ProviderDelegate(framework, schemas, configuration, "{}") {
  StartSharedState();
}

void TorvikBase::GetData(const std::string& /*path*/) {}

std::string TorvikBase::ExecuteCommand(const std::string& /*path*/, const std::string& /*arguments*/) { return {}; }

bool TorvikBase::IsInitialised() { return ProcessWide<SharedState>().initialised; }

int32_t TorvikBase::LogicalProcessorCount() { return ProcessWide<SharedState>().logicalProcessorCount; }

const PlatformFacts& TorvikBase::Platform() {
  // Until the flag is set, another thread's construction may be writing the real ones.
  return IsInitialised() ? ProcessWide<SharedState>().facts : ProcessWide<PlatformFacts>();
}

std::optional<std::string> TorvikBase::FindEncodingError(const nlohmann::json& document) {
  try {
    if (!document.empty()) std::ignore = document.dump();
    return std::nullopt;
  } catch (const nlohmann::json::exception& error) {
    return error.what();
  }
}

void TorvikBase::ReplaceDataDocument(nlohmann::json document) noexcept {
  GetDataDocument().swap(document);
  // The last document goes without taking memory.
  Dismantle(document);
}

bool TorvikBase::ReadPerfCounter(const PerfCounterSpec& spec, const std::optional<std::string>& deviceType,
                                 const std::function<void(std::span<const PerfCounterRecord>)>& use) {
  auto& state = ProcessWide<SharedState>();
  if (!state.initialised) return false;
  const std::lock_guard lock(state.counterMutex);
  WinPerfCounter& counter = *state.counter;
  const auto free = [&counter](PerfCounterRecord* records) { counter.FreePerfCounterData(records); };
  uint64_t count = 0;
  const std::unique_ptr<PerfCounterRecord, decltype(free)> records(
      deviceType ? counter.GetPerfCounterData(spec.object, spec.counter, spec.instance, *deviceType, count)
                 : counter.GetPerfCounterData(spec.object, spec.counter, spec.instance, count),
      free);
  if (!records || count == 0) return false;
  use({records.get(), count});
  return true;
}

bool TorvikBase::CapturePerfCounters(const std::string& category, const PerfCounterSpec& spec, nlohmann::json& document,
                                     std::string& metricName) {
  if (!IsInitialised()) return true;
  if (category == "System") {
    return ReadPerfCounter(spec, std::nullopt, [&](std::span<const PerfCounterRecord> records) {
      if (records.size() != 1) return;
      const std::string name = records[0].name;
      if (name.empty()) {
        metricName = std::to_string(records[0].value);
      } else {
        AsContainer(document, nlohmann::json::value_t::object)[name] = static_cast<double>(records[0].value);
      }
    });
  }
  if (category != "GPU" && category != "VPU" && category != "NPU") return false;
  return ReadPerfCounter(spec, category, [&](std::span<const PerfCounterRecord> records) {
    using Type = nlohmann::json::value_t;
    nlohmann::json& devices = AsContainer(AsContainer(document, Type::object)[category], Type::array);
    for (size_t i = 0; i < records.size(); ++i) {
      nlohmann::json& device = AsContainer(devices[i], Type::object);
      device["Name"] = std::string(records[i].name);
      device[metricName] = static_cast<double>(records[i].value);
    }
  });
}

}  // namespace Ovr
