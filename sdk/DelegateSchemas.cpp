// A provider's schemas, and the events and capabilities that follow from them.
#include <algorithm>

#include "HostEvents.h"
#include "JsonBuilding.h"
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
      json capabilities = BuildPropertyCapabilities(generic.schema, m_Capabilities);
      // What is replaced is emptied first, so that freeing it takes no memory.
      Dismantle(eventSchema);
      eventSchema = std::move(generic.schema);
      m_GenericEventPaths = std::move(generic.paths);
      Dismantle(m_Capabilities);
      m_Capabilities = std::move(capabilities);
    }
  } catch (const json::exception& error) {
    throw InvalidArgumentException("Invalid schema  : " + NameOf(type) + " : when updating schema for provider " +
                                       m_Framework->GetProviderName() + " : " + error.what(),
                                   kCodeInvalidArgument);
  }

  // Member by member: a value built from an initializer list leaks what it holds when an allocation fails in it.
  json notification = json::object();
  const DismantledAtEnd dismantled(notification);
  json& change =
      AsContainer(AsContainer(notification["NamespaceChanged"], json::value_t::object)["ProviderSchemaChanged"],
                  json::value_t::object);
  change["instance"] = m_Framework->GetProviderName();
  change["schema_type"] = NameOf(type);
  SendToHost(*m_Framework, notification.dump(), kNotificationFlag);
}

void ProviderDelegate::AddMissingSchemas() {
  json emptyObject = json::parse(EmptyObjectSchema);
  const DismantledAtEnd dismantled(emptyObject);
  for (const auto& row : SchemaTypeNames) m_Schemas.try_emplace(row.first, emptyObject);
}

ProviderDelegate::GenericEvents ProviderDelegate::BuildGenericEventSchema(const json& dataSchema,
                                                                          const json& eventSchema) {
  const std::vector<std::string> described = GetPropertyNames(eventSchema);
  GenericEvents generic{eventSchema, {}};
  for (const auto& [name, valueSchema] : PropertySchemas(dataSchema)) {
    if (std::ranges::find(described, name) != described.end()) continue;
    json event = json::parse(GenericEventSchema);
    event["properties"]["CurrentValue"] = valueSchema;
    AsContainer(AsContainer(generic.schema, json::value_t::object)["properties"], json::value_t::object)[name] =
        std::move(event);
    generic.paths.push_back(name);
  }
  return generic;
}

json ProviderDelegate::BuildPropertyCapabilities(const json& eventSchema, json capabilities) {
  json defaults = json::parse(DefaultPropertyCapabilities);
  const DismantledAtEnd dismantled(defaults);
  for (const std::string& name : GetPropertyNames(eventSchema)) {
    json& body = AsContainer(AsContainer(capabilities, json::value_t::object)["body"], json::value_t::object);
    json& entry =
        AsContainer(AsContainer(body["PropertyCapabilities"], json::value_t::object)[name], json::value_t::object);
    for (const auto& member : defaults.items()) entry.emplace(member.key(), member.value());
  }
  return capabilities;
}

std::vector<std::string> ProviderDelegate::GetPropertyNames(const json& schema) {
  std::vector<std::string> names;
  for (const auto& property : PropertySchemas(schema)) names.push_back(property.first);
  return names;
}

// Without a copy, whose destruction would take memory.
const json::object_t& ProviderDelegate::PropertySchemas(const json& schema) {
  static const json::object_t none;
  const auto properties = schema.find("properties");
  return properties != schema.end() ? properties->get_ref<const json::object_t&>() : none;
}

}  // namespace Ovr
