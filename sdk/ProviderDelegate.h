// The provider proper. A provider derives from this class, hands it its schemas and overrides the refresh; a
// ProviderBase owns it and passes the host's calls on.
//
// The virtual functions are called from any of the host's threads and from the sampling workers, several at once. The
// configuration, the schemas and the capabilities are fixed once the provider is constructed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "OvrExceptions.h"
#include "OvrInterfaces.h"

namespace Ovr {

class SamplingWorker;

// Schema texts.
using SchemaMap = std::map<SchemaType, std::string>;

class ProviderDelegate {
 public:
  // Announces each schema to the host. Without an INIT schema, the configuration's "init" must be absent or empty.
  ProviderDelegate(IFramework* framework, const SchemaMap& schemas, const std::string& configuration,
                   const std::string& capabilities);
  ProviderDelegate(const ProviderDelegate&) = delete;
  ProviderDelegate& operator=(const ProviderDelegate&) = delete;

  // The order of the virtual functions is fixed.
  virtual ~ProviderDelegate();
  virtual void Shutdown();
  // The refresh: rewrites the data document under the update lock.
  virtual void GetData(const std::string& path);
  // The setters and the command are unsupported unless overridden.
  virtual void SetValue(const std::string& path, const char* value);
  virtual void SetValue(const std::string& path, const std::string& value);
  virtual void SetValue(const std::string& path, double value);
  virtual void SetValue(const std::string& path, int64_t value);
  virtual void SetValue(const std::string& path, bool value);
  virtual std::string ExecuteCommand(const std::string& path, const std::string& arguments);
  virtual void OnRegisterEvent(const std::string& path);
  // The settings have been fitted into the event's capabilities.
  virtual void OnEventSettings(const std::string& path, const std::string& settings);
  virtual void OnUnregisterEvent(const std::string& path);
  // A generic event, which is a data property that the provider's EVENT schema leaves out, gets a sampling worker.
  virtual void RegisterEvent(const std::string& path, const std::string& settings);
  virtual void UnregisterEvent(const std::string& path);

  [[nodiscard]] IFramework* GetFramework() const { return m_Framework; }
  [[nodiscard]] const nlohmann::json& GetConfig() const { return m_Config; }
  // Null for a type that has no schema.
  [[nodiscard]] const nlohmann::json& GetSchemaOfType(SchemaType type) const;

  // Hold the update lock while you use it.
  [[nodiscard]] nlohmann::json& GetDataDocument() { return m_Data; }
  [[nodiscard]] std::unique_lock<std::mutex> LockDataDocument() const { return std::unique_lock(*m_UpdateLock); }
  // The outcome of one whole refresh. Takes the update lock.
  [[nodiscard]] nlohmann::json CopyDataDocument() const;

  // Ends the sampling for good. Workers call the refresh, so this must come before a provider's destructor.
  void StopAllWorkers();

 protected:
  // For a provider's constructor: names the lock that its refresh holds. Otherwise the object has one of its own.
  void UseUpdateLock(std::mutex& lock) { m_UpdateLock = &lock; }

  // For a provider's constructor: applies one schema and announces it.
  void UpdateSchema(SchemaType type, const std::string& text);

  [[nodiscard]] const nlohmann::json& GetCapabilities() const { return m_Capabilities; }

 private:
  struct GenericEvents {
    nlohmann::json schema;
    std::vector<std::string> paths;
  };
  using Workers = std::vector<std::shared_ptr<SamplingWorker>>;

  void ValidateCapabilities() const;
  void ValidateInit() const;

  void AddMissingSchemas();
  static GenericEvents BuildGenericEventSchema(const nlohmann::json& dataSchema, const nlohmann::json& eventSchema);
  static nlohmann::json BuildPropertyCapabilities(const nlohmann::json& eventSchema, nlohmann::json capabilities);
  static std::vector<std::string> GetPropertyNames(const nlohmann::json& schema);
  static const nlohmann::json::object_t& PropertySchemas(const nlohmann::json& schema);

  [[nodiscard]] bool IsGenericEvent(const std::string& path) const;
  [[nodiscard]] nlohmann::json CheckEventSettings(const std::string& path, nlohmann::json body) const;
  void StartWorker(const std::string& path, uint32_t intervalMs);
  void StopWorker(const std::string& path);
  [[nodiscard]] Workers DismissWorkers(const std::string& path);
  [[nodiscard]] std::string TakeSample(const std::string& path);

  IFramework* m_Framework;
  nlohmann::json m_Data;
  nlohmann::json m_Config;
  nlohmann::json m_Capabilities;
  std::map<SchemaType, nlohmann::json> m_Schemas;
  std::vector<std::string> m_GenericEventPaths;

  std::mutex m_OwnUpdateLock;
  std::mutex* m_UpdateLock = &m_OwnUpdateLock;

  // Guards the two members below, and comes before a worker's own lock. It is never held while waiting for a worker
  // that is still at work: the host may be calling back in from that worker's SendEvent.
  std::mutex m_DelegateMutex;
  // By event path. At most one of a path is running; the stopped ones stay until they are seen to have ended.
  std::multimap<std::string, std::shared_ptr<SamplingWorker>> m_Workers;
  bool m_SamplingEnded = false;
};

}  // namespace Ovr
