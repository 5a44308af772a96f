// Event registration, and the sampling workers of the generic events.
#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "JsonBuilding.h"
#include "JsonInput.h"
#include "ProviderDelegate.h"
#include "SamplingWorker.h"

namespace Ovr {

using nlohmann::json;

namespace {

constexpr const char* kEmptySettings = R"({"schema_type": "event_settings", "schema_revision": 1, "body": {}})";

struct Setting {
  const char* trigger;
  // Its limits are the capabilities of this name followed by "Min" and by "Max".
  const char* name;
};

constexpr Setting kSamplingInterval = {"TriggerSampling", "SamplingInterval"};

constexpr Setting kLimitedSettings[] = {
    kSamplingInterval,
    {"TriggerThreshold", "SamplingInterval"},
    {"TriggerThreshold", "UpperThreshold"},
    {"TriggerThreshold", "LowerThreshold"},
    {"TriggerThreshold", "RelativeThreshold"},
};

json* Find(json& body, const Setting& setting) {
  if (!body.contains(setting.trigger) || !body[setting.trigger].contains(setting.name)) return nullptr;
  return &body[setting.trigger][setting.name];
}

int32_t ReadSaturated(const json& value) {
  using Limits = std::numeric_limits<int32_t>;
  // The library reads a boolean as 0 or 1, and refuses the rest.
  if (!value.is_number()) return value.get<int32_t>();
  return static_cast<int32_t>(std::clamp<double>(value.get<double>(), Limits::min(), Limits::max()));
}

// The maximum wins over a minimum that lies above it.
int32_t Fit(const json& value, const json& minimum, const json& maximum) {
  int32_t fitted = ReadSaturated(value);
  if (!minimum.is_null()) fitted = std::max(fitted, ReadSaturated(minimum));
  if (!maximum.is_null()) fitted = std::min(fitted, ReadSaturated(maximum));
  return fitted;
}

int64_t MillisecondsSince1970() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

}  // namespace

void ProviderDelegate::RegisterEvent(const std::string& path, const std::string& settings) {
  json document = ParseJson(settings);
  if (document.is_null()) document = json::parse(kEmptySettings);
  json& body = document["body"];
  body = CheckEventSettings(path, std::move(body));

  OnRegisterEvent(path);
  OnEventSettings(path, document.dump());
  if (!IsGenericEvent(path)) return;

  const json* interval = Find(body, kSamplingInterval);
  if (interval == nullptr) {
    throw InvalidArgumentException(
        "Invalid event settings for generic event " + path +
            ".   Only TriggerSampling is supported for generic events handled by the framework.",
        kCodeInvalidArgument);
  }
  StartWorker(path, static_cast<uint32_t>(std::max(interval->get<int32_t>(), 0)));
}

void ProviderDelegate::UnregisterEvent(const std::string& path) {
  OnUnregisterEvent(path);
  if (IsGenericEvent(path)) StopWorker(path);
}

bool ProviderDelegate::IsGenericEvent(const std::string& path) const {
  return std::find(m_GenericEventPaths.begin(), m_GenericEventPaths.end(), path) != m_GenericEventPaths.end();
}

json ProviderDelegate::CheckEventSettings(const std::string& path, json body) const {
  // A path within an event has no entry, and so no limits.
  const json& limits = MemberOrNull(m_Capabilities.at("body").at("PropertyCapabilities"), path);
  for (const Setting& setting : kLimitedSettings) {
    json* value = Find(body, setting);
    if (value == nullptr) continue;
    const std::string name = setting.name;
    *value = Fit(*value, MemberOrNull(limits, name + "Min"), MemberOrNull(limits, name + "Max"));
  }
  return body;
}

// This function and the next two use no member once they have begun to wait: the worker that they wait for may be
// destroying this object.
void ProviderDelegate::StartWorker(const std::string& path, uint32_t intervalMs) {
  const auto worker = std::make_shared<SamplingWorker>(
      *m_Framework, [this, path] { return TakeSample(path); }, std::chrono::milliseconds(intervalMs));
  Workers previous;
  {
    const std::lock_guard lock(m_DelegateMutex);
    if (m_SamplingEnded) return;
    previous = DismissWorkers(path);
    const auto entry = m_Workers.emplace(path, worker);
    try {
      worker->Launch();
    } catch (...) {
      m_Workers.erase(entry);
      throw;
    }
  }
  for (const auto& old : previous) old->Wait();
  worker->Begin();
}

void ProviderDelegate::StopWorker(const std::string& path) {
  std::unique_lock lock(m_DelegateMutex);
  const Workers stopped = DismissWorkers(path);
  lock.unlock();
  for (const auto& worker : stopped) worker->Wait();
}

void ProviderDelegate::StopAllWorkers() {
  std::unique_lock lock(m_DelegateMutex);
  m_SamplingEnded = true;
  const auto stopped = std::exchange(m_Workers, {});
  for (const auto& entry : stopped) entry.second->Stop();
  lock.unlock();
  for (const auto& entry : stopped) entry.second->Wait();
}

// Tells the path's workers to stop, and returns them to be waited for. The caller holds m_DelegateMutex.
ProviderDelegate::Workers ProviderDelegate::DismissWorkers(const std::string& path) {
  std::erase_if(m_Workers, [](const auto& entry) { return entry.second->JoinIfEnded(); });

  Workers stopped;
  for (auto [entry, end] = m_Workers.equal_range(path); entry != end; ++entry) {
    entry->second->Stop();
    stopped.push_back(entry->second);
  }
  return stopped;
}

std::string ProviderDelegate::TakeSample(const std::string& path) {
  GetData(path);

  json event = json::object();
  const DismantledAtEnd dismantled(event);
  json& sample = AsContainer(event[path], json::value_t::object);
  sample["TriggerType"] = "Sampling";
  {
    const auto lock = LockDataDocument();
    sample["CurrentValue"] = MemberOrNull(m_Data, path);
  }
  sample["CurrentTime"] = MillisecondsSince1970();
  return event.dump();
}

}  // namespace Ovr
