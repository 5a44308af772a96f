// The object that a host holds for a provider. It checks the host's paths and texts, and the provider's documents,
// and leaves the rest to the delegate that it owns. Any thread may call it, and several at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "OvrInterfaces.h"
#include "ProviderDelegate.h"

namespace Ovr {

class ProviderBase : public IProviderMarshaled {
 public:
  // Has the host create the configuration's "children", all at once, and waits for them.
  explicit ProviderBase(std::unique_ptr<ProviderDelegate> delegate);

  uint32_t AddRef() override;
  uint32_t Release() override;
  std::string GetProperties() override;
  std::string GetData(const std::string& path) override;
  std::string GetSchema(const std::string& path, uint32_t type) override;
  std::string GetChildren(const std::string& path) override;
  std::string ExecuteCommand(const std::string& path, const std::string& arguments) override;
  void SetValue(const std::string& path, const char* value) override;
  void SetValue(const std::string& path, const std::string& value) override;
  void SetValue(const std::string& path, double value) override;
  void SetValue(const std::string& path, int64_t value) override;
  void SetValue(const std::string& path, bool value) override;
  void RegisterEvent(const std::string& path, void* subscriber, void* context, const std::string& settings) override;
  void UnregisterEvent(const std::string& path) override;
  void Shutdown() override;

  uint32_t GetPropertiesMarshaled(const std::string& path, char* buffer, uint32_t* size) override;
  uint32_t GetDataMarshaled(const std::string& path, char* buffer, uint32_t* size) override;
  uint32_t GetSchemaMarshaled(const std::string& path, uint32_t type, char* buffer, uint32_t* size) override;
  uint32_t GetChildrenMarshaled(const std::string& path, char* buffer, uint32_t* size) override;
  uint32_t ExecuteCommandMarshaled(const std::string& path, const std::string& arguments, char* buffer,
                                   uint32_t* size) override;

  virtual ~ProviderBase();

 private:
  void CreateChildren() const;
  void CreateChildTask(const std::string& className, const std::string& name,
                       const nlohmann::json& configuration) const;
  static void ReportNodeException(IFramework* framework, const std::string& node, const std::string& message);

  static std::vector<std::string> SplitPath(const std::string& path);
  static nlohmann::json::json_pointer PointerOf(const std::string& path);
  static const nlohmann::json& ResolvePath(const std::string& path, const nlohmann::json& document);
  [[noreturn]] static void FailInvalidPath(const std::string& path);
  // Fails unless the path names a node of the data as it is now.
  void CheckPath(const std::string& path) const;
  [[nodiscard]] bool IsKnownEvent(const std::string& path) const;

  void ValidateDocument(SchemaType type, const nlohmann::json& document) const;
  void ValidateText(SchemaType type, const std::string& text) const;

  template <class Value>
  void SetAnyValue(const std::string& path, const Value& value);

  const std::unique_ptr<ProviderDelegate> m_Delegate;
  std::atomic<uint32_t> m_References{0};
};

}  // namespace Ovr
