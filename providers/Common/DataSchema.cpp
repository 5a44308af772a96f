#include "DataSchema.h"

#include <string>

#include "JsonBuilding.h"

namespace Ovr {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kRootId = "#/root/";

std::pair<const char*, Json> TypeAndDefault(FieldKind kind) {
  switch (kind) {
    case FieldKind::Boolean:
      return {"boolean", false};
    case FieldKind::NumberAsText:
      return {"string", "0.0"};
    case FieldKind::Text:
      return {"string", 0.0};
    case FieldKind::Number:
      break;
  }
  return {"number", 0.0};
}

void AddProperty(Json& owner, std::string_view name, Json property) {
  AsContainer(owner["required"], Json::value_t::array).push_back(name);
  AsContainer(owner["properties"], Json::value_t::object)[std::string(name)] = std::move(property);
}

void AddFields(Json& owner, const std::string& ownerId, std::span<const SchemaField> fields) {
  for (const SchemaField& field : fields) {
    const auto [type, defaultValue] = TypeAndDefault(field.kind);
    Json types = Json::array();
    types.push_back(type);
    types.push_back("null");
    Json examples = Json::array();
    examples.push_back(defaultValue);

    Json property = Json::object();
    property["$id"] = ownerId + std::string(field.name);
    property["title"] = field.name;
    property["description"] = field.description;
    property["type"] = std::move(types);
    property["units"] = field.units;
    property["default"] = defaultValue;
    property["examples"] = std::move(examples);
    property["readOnly"] = true;
    AddProperty(owner, field.name, std::move(property));
  }
}

}  // namespace

// Member by member, without initializer lists: see sdk/JsonBuilding.h.
SchemaMap MakeSchemaMap(const DataSchema& schema) {
  Json root = Json::object();
  root["$schema"] = "http://json-schema.org/draft-07/schema#";
  root["title"] = schema.title;
  root["description"] = schema.description;
  root["type"] = "object";
  root["additionalProperties"] = false;
  if (!schema.arrayName.empty()) {
    // Hosts read the fields from the array's own schema, not from "items". So they describe and do not constrain,
    // which is what lets an element be null.
    const std::string id = std::string(kRootId) + std::string(schema.arrayName) + '/';
    Json array = Json::object();
    array["$id"] = id;
    array["title"] = schema.arrayName;
    array["type"] = "array";
    AddFields(array, id, schema.elementFields);
    AddProperty(root, schema.arrayName, std::move(array));
  }
  AddFields(root, std::string(kRootId), schema.rootFields);
  SchemaMap schemas = {{SchemaType::DATA, root.dump()}};
  Dismantle(root);
  return schemas;
}

Json NullFields(std::span<const SchemaField> fields) {
  Json object = Json::object();
  for (const SchemaField& field : fields) object[std::string(field.name)] = nullptr;
  return object;
}

}  // namespace Ovr
