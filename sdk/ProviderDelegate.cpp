// Construction, and what a provider gets unless it overrides it.
#include "ProviderDelegate.h"

#include "JsonBuilding.h"
#include "JsonInput.h"
#include "JsonValidator.h"
#include "SchemaValidation.h"

namespace Ovr {

using nlohmann::json;

namespace {

constexpr const char* DefaultCapabilitiesDocument =
    R"({"schema_type": "provider_capabilities", "schema_revision": 1, "body": {"PropertyCapabilities": {}}})";

[[noreturn]] void FailUnsupported(const std::string& path, const char* method) {
  throw ProviderException("Unsupported method by provider: " + path + " :: " + method, kCodeProvider);
}

[[noreturn]] void FailValidation(const char* subject, IFramework& framework, const std::exception& cause) {
  throw JsonException(kValidationFailed + (subject + framework.GetProviderName()) + " : " + cause.what(), kCodeJson);
}

}  // namespace

ProviderDelegate::ProviderDelegate(IFramework* framework, const SchemaMap& schemas, const std::string& configuration,
                                   const std::string& capabilities)
    : m_Framework(framework), m_Config(ParseJson(configuration)), m_Capabilities(ParseJson(capabilities)) {
  if (m_Framework == nullptr) throw ProviderException("Framework pointer is null", kCodeProvider);

  if (m_Capabilities.empty()) m_Capabilities = json::parse(DefaultCapabilitiesDocument);
  ValidateCapabilities();

  for (const auto& [type, text] : schemas) UpdateSchema(type, text);
  AddMissingSchemas();

  if (!m_Config.contains("init")) m_Config["init"] = json::object();
  ValidateInit();
}

ProviderDelegate::~ProviderDelegate() {
  StopAllWorkers();
  for (nlohmann::json* document : {&m_Data, &m_Config, &m_Capabilities}) Dismantle(*document);
  for (auto& [type, schema] : m_Schemas) Dismantle(schema);
}

void ProviderDelegate::ValidateCapabilities() const {
  try {
    JsonValidator().Validate(m_Capabilities);
  } catch (const JsonException& error) {
    FailValidation("Provider capabilities for ", *m_Framework, error);
  }
}

void ProviderDelegate::ValidateInit() const {
  try {
    ValidateWithSchema(GetSchemaOfType(SchemaType::INIT), m_Config.at("init"));
  } catch (const std::invalid_argument& violation) {
    FailValidation("Provider init for ", *m_Framework, violation);
  }
}

json ProviderDelegate::CopyDataDocument() const {
  const auto lock = LockDataDocument();
  return m_Data;
}

void ProviderDelegate::Shutdown() {}

void ProviderDelegate::GetData(const std::string&) {}

void ProviderDelegate::SetValue(const std::string& path, const char*) { FailUnsupported(path, "SetValue"); }

void ProviderDelegate::SetValue(const std::string& path, const std::string&) { FailUnsupported(path, "SetValue"); }

void ProviderDelegate::SetValue(const std::string& path, double) { FailUnsupported(path, "SetValue"); }

void ProviderDelegate::SetValue(const std::string& path, int64_t) { FailUnsupported(path, "SetValue"); }

void ProviderDelegate::SetValue(const std::string& path, bool) { FailUnsupported(path, "SetValue"); }

std::string ProviderDelegate::ExecuteCommand(const std::string& path, const std::string&) {
  FailUnsupported(path, "ExecuteCommand");
}

void ProviderDelegate::OnRegisterEvent(const std::string&) {}

void ProviderDelegate::OnEventSettings(const std::string&, const std::string&) {}

void ProviderDelegate::OnUnregisterEvent(const std::string&) {}

}  // namespace Ovr
