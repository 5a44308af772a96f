// A provider's schemas, and the events and capabilities that follow from them.
#include "HostEvents.h"
#include "JsonInput.h"
#include "ProviderDelegate.h"

namespace Ovr {

using nlohmann::json;

namespace {

constexpr std::pair<SchemaType, const char*> SchemaTypeNames[] = {
    {SchemaType::DATA, "DATA"},     {SchemaType::EVENT, "EVENT"}, {SchemaType::COMMAND, "COMMAND"},
    {SchemaType::RESULT, "RESULT"}, {SchemaType::INIT, "INIT"},
};

constexpr const char* EmptyObjectSchema = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object",
  "properties": {},
  "additionalProperties": false
})";

constexpr const char* GenericEventSchema = R"({
  "type": "object",
  "properties": {
    "TriggerType": {"type": "string", "enum": ["Sampling"]},
    "CurrentValue": {},
    "CurrentTime": {"type": "integer", "format": "time-stamp"}
  },
  "required": ["TriggerType", "CurrentValue"],
  "additionalProperties": false
})";

constexpr const char* DefaultPropertyCapabilities = R"({
  "SamplingIntervalMin": 1000, "SamplingIntervalMax": null,
  "UpperThresholdMin": null, "UpperThresholdMax": null,
  "LowerThresholdMin": null, "LowerThresholdMax": null,
  "RelativeThresholdMin": null, "RelativeThresholdMax": null,
  "Roles": ["Public", "Elevated"]
})";

std::string NameOf(SchemaType type) {
  for (const auto& [known, name] : SchemaTypeNames) {
    if (known == type) return name;
  }
  return "NONE";
}

}  // namespace

const json& ProviderDelegate::GetSchemaOfType(SchemaType type) const {
  const auto schema = m_Schemas.find(type);
  return schema != m_Schemas.end() ? schema->second : NullJson();
}

void ProviderDelegate::UpdateSchema(SchemaType type, const std::string& text) {
  try {
    m_Schemas[type] = ParseJson(text);
    if (type == SchemaType::DATA || type == SchemaType::EVENT) {
      json& eventSchema = m_Schemas[SchemaType::EVENT];
      GenericEvents generic = BuildGenericEventSchema(m_Schemas[SchemaType::DATA], eventSchema);
      eventSchema = std::move(generic.schema);
      m_GenericEventPaths = std::move(generic.paths);
      m_Capabilities = BuildPropertyCapabilities(eventSchema, m_Capabilities);
    }
  } catch (const json::exception& error) {
    throw InvalidArgumentException("Invalid schema  : " + NameOf(type) + " : when updating schema for provider " +
                                       m_Framework->GetProviderName() + " : " + error.what(),
                                   kCodeInvalidArgument);
  }

  // Member by member: a value built from an initializer list leaks what it holds when an allocation fails in it.
  json notification;
  json& change = notification["NamespaceChanged"]["ProviderSchemaChanged"];
  change["instance"] = m_Framework->GetProviderName();
  change["schema_type"] = NameOf(type);
  SendToHost(*m_Framework, notification.dump(), kNotificationFlag);
}

void ProviderDelegate::AddMissingSchemas() {
  const json emptyObject = json::parse(EmptyObjectSchema);
  for (const auto& row : SchemaTypeNames) m_Schemas.try_emplace(row.first, emptyObject);
}

ProviderDelegate::GenericEvents ProviderDelegate::BuildGenericEventSchema(const json& dataSchema,
                                                                          const json& eventSchema) {
  json::object_t properties = GetPropertySchemas(dataSchema);
  for (const std::string& described : GetPropertyNames(eventSchema)) properties.erase(described);

  GenericEvents generic{eventSchema, {}};
  for (const auto& [name, valueSchema] : properties) {
    json event = json::parse(GenericEventSchema);
    event["properties"]["CurrentValue"] = valueSchema;
    generic.schema["properties"][name] = std::move(event);
    generic.paths.push_back(name);
  }
  return generic;
}

json ProviderDelegate::BuildPropertyCapabilities(const json& eventSchema, json capabilities) {
  const json defaults = json::parse(DefaultPropertyCapabilities);
  for (const std::string& name : GetPropertyNames(eventSchema)) {
    json& entry = capabilities["body"]["PropertyCapabilities"][name];
    for (const auto& member : defaults.items()) entry.emplace(member.key(), member.value());
  }
  return capabilities;
}

std::vector<std::string> ProviderDelegate::GetPropertyNames(const json& schema) {
  std::vector<std::string> names;
  for (const auto& property : GetPropertySchemas(schema)) names.push_back(property.first);
  return names;
}

json::object_t ProviderDelegate::GetPropertySchemas(const json& schema) {
  return schema.contains("properties") ? schema["properties"].get<json::object_t>() : json::object_t();
}

}  // namespace Ovr
