#include "JsonValidator.h"

#include <nlohmann/json.hpp>

#include "FrameworkSchemas.h"
#include "OvrExceptions.h"
#include "SchemaValidation.h"

namespace Ovr {

using nlohmann::json;

namespace {

const json& FindSchema(const std::string& type, const json& revision) {
  const std::string invalid = "Invalid JSON schema: " + type;
  const auto revisions = SchemaRegistry().find(type);
  if (revisions == SchemaRegistry().end()) {
    throw JsonException(invalid + " schema_type is missing or invalid", kCodeJson);
  }
  // Compared at full width: cut to 32 bits, a huge number could pass for a known one.
  for (const auto& [known, schema] : revisions->second) {
    if (revision == known) return schema;
  }
  throw JsonException(invalid + " schema_revision is missing  or invalid", kCodeJson);
}

}  // namespace

void JsonValidator::Validate(const json& document) const {
  ValidateWithSchema(ContainerSchema(), document);

  const auto& type = document.at("schema_type").get_ref<const std::string&>();
  const json& schema = FindSchema(type, document.at("schema_revision"));
  const json& body = document.at("body");
  try {
    ValidateUnshared(schema, body);
    if (type == "platform_config") ValidateUnshared(LocalProviderEntrySchema(), body.at("namespace"));
  } catch (const std::invalid_argument& violation) {
    throw JsonException(std::string(kValidationFailed) + violation.what(), kCodeJson);
  }
}

}  // namespace Ovr
