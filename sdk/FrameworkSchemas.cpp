#include "FrameworkSchemas.h"

#include <nlohmann/json.hpp>

namespace Ovr {

using nlohmann::json;

namespace {

constexpr const char* kContainer = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "The container schema",
  "type": "object",
  "required": ["schema_type", "schema_revision", "body"],
  "properties": {
    "schema_type": {"type": "string"},
    "schema_revision": {"type": "integer"},
    "body": {"type": "object", "minProperties": 1, "additionalProperties": true}
  },
  "additionalProperties": false
})";

constexpr const char* kLocalProviderEntry = R"({
  "type": "object",
  "required": ["class", "name"],
  "properties": {
    "name": {"type": "string"},
    "class": {"type": "string"},
    "init": {"type": "object"},
    "children": {"type": "array", "items": {"$ref": "#"}}
  }
})";

// A version is one to three numbers from 0 to 65535, without leading zeros.
#define VERSION_NUMBER "(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])"

constexpr const char* kManifest = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object",
  "minProperties": 1,
  "properties": {
    "provider": {
      "type": "object",
      "required": ["unique_id", "version"],
      "properties": {
        "unique_id": {"type": "string"},
        "version": {"type": "string", "pattern": "^)" VERSION_NUMBER "([.]" VERSION_NUMBER R"(){0,2}$"},
        "author": {"type": "string"},
        "description": {"type": "string"},
        "attach": {
          "type": "array",
          "items": {
            "type": "object",
            "required": ["location", "name"],
            "properties": {"location": {"type": "string"}, "name": {"type": "string"}, "init": {"type": "object"}},
            "additionalProperties": false
          }
        }
      },
      "additionalProperties": false
    }
  },
  "additionalProperties": {"$ref": "#/properties/provider"}
})";

constexpr const char* kPlatformConfig = R"({
  "type": "object",
  "required": ["modules", "namespace"],
  "properties": {
    "options": {
      "type": "object",
      "properties": {"enable_provider_discovery": {"type": "boolean", "default": true}},
      "additionalProperties": false
    },
    "modules": {"type": "array", "items": {"type": "string"}, "minItems": 0},
    "namespace": {"type": "object"}
  },
  "additionalProperties": false
})";

constexpr const char* kProviderConfig = R"({
  "type": "object",
  "properties": {
    "local_providers": {"type": "array", "items": {"type": "string"}},
    "init": {"type": "object"}
  },
  "additionalProperties": false
})";

constexpr const char* kCatalog = R"({
  "type": "object",
  "required": ["provider_packages"],
  "properties": {"provider_packages": {"type": "array", "items": {"type": "string"}}},
  "additionalProperties": false
})";

constexpr const char* kModuleProperties = R"({
  "type": "object",
  "required": ["filename", "is_debug_build", "is_debug_runtime", "is_static_runtime", "product_copyright",
               "product_description", "product_name", "product_vendor", "product_version", "sdk_version"],
  "properties": {
    "filename": {"type": "string"},
    "is_debug_build": {"type": "boolean"},
    "is_debug_runtime": {"type": "boolean"},
    "is_static_runtime": {"type": "boolean"},
    "product_copyright": {"type": "string"},
    "product_description": {"type": "string"},
    "product_name": {"type": "string"},
    "product_vendor": {"type": "string"},
    "product_version": {"type": "string"},
    "sdk_version": {"type": "string"}
  },
  "additionalProperties": false
})";

constexpr const char* kGetProperties = R"({
  "type": "object",
  "required": ["properties_type"],
  "properties": {
    "properties_type": {"type": "array", "items": {"type": "string", "enum": ["namespace", "catalog"]}}
  },
  "additionalProperties": false
})";

constexpr const char* kCapabilities = R"({
  "type": "object",
  "properties": {
    "PropertyCapabilities": {
      "type": "object",
      "patternProperties": {
        "^.*$": {
          "type": "object",
          "properties": {
            "SamplingIntervalMin": {"type": ["null", "integer"], "default": null},
            "SamplingIntervalMax": {"type": ["null", "integer"], "default": null},
            "UpperThresholdMin": {"type": ["null", "integer"], "default": null},
            "UpperThresholdMax": {"type": ["null", "integer"], "default": null},
            "LowerThresholdMin": {"type": ["null", "integer"], "default": null},
            "LowerThresholdMax": {"type": ["null", "integer"], "default": null},
            "RelativeThresholdMin": {"type": ["null", "integer"], "default": null},
            "RelativeThresholdMax": {"type": ["null", "integer"], "default": null},
            "Roles": {"type": "array", "items": {"type": "string"}}
          },
          "additionalProperties": false
        }
      },
      "additionalProperties": false
    }
  },
  "additionalProperties": false
})";

constexpr const char* kEventSettings = R"({
  "type": ["object", "null"],
  "properties": {
    "TriggerSampling": {
      "type": "object",
      "required": ["SamplingInterval"],
      "properties": {"SamplingInterval": {"type": "integer"}},
      "additionalProperties": false
    },
    "TriggerThreshold": {
      "type": "object",
      "required": ["SamplingInterval"],
      "properties": {
        "SamplingInterval": {"type": "integer"},
        "UpperThreshold": {"type": "number"},
        "LowerThreshold": {"type": "number"},
        "RelativeThreshold": {"type": "number"}
      },
      "anyOf": [{"required": ["UpperThreshold"]}, {"required": ["LowerThreshold"]}, {"required": ["RelativeThreshold"]}],
      "additionalProperties": false
    }
  },
  "additionalProperties": false
})";

constexpr const char* kFrameworkEventSettings = R"({
  "type": ["object", "null"],
  "properties": {"NodeStatusEventPaths": {"type": "array", "items": {"type": "string"}, "minItems": 1}},
  "additionalProperties": false
})";

struct Registration {
  const char* type;
  int32_t revision;
  const char* schema;
};

constexpr Registration kRegistrations[] = {
    {"provider_manifest", 5, kManifest},
    {"platform_config", 4, kPlatformConfig},
    {"provider_config", 1, kProviderConfig},
    {"provider_catalog", 1, kCatalog},
    {"module_properties", 1, kModuleProperties},
    {"get_properties", 1, kGetProperties},
    {"provider_capabilities", 1, kCapabilities},
    {"event_settings", 1, kEventSettings},
    {"framework_event_settings", 1, kFrameworkEventSettings},
};

struct ParsedSchemas {
  ParsedSchemas() {
    for (const Registration& entry : kRegistrations) registry[entry.type][entry.revision] = json::parse(entry.schema);
  }

  json container = json::parse(kContainer);
  json localProviderEntry = json::parse(kLocalProviderEntry);
  std::map<std::string, std::map<int32_t, json>> registry;
};

const ParsedSchemas& Schemas() {
  static const ParsedSchemas& schemas = *new ParsedSchemas();
  return schemas;
}

}  // namespace

const std::map<std::string, std::map<int32_t, json>>& SchemaRegistry() { return Schemas().registry; }

const json& ContainerSchema() { return Schemas().container; }

const json& LocalProviderEntrySchema() { return Schemas().localProviderEntry; }

}  // namespace Ovr
