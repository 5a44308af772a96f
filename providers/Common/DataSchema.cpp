#include "DataSchema.h"

#include <string>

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
  owner["required"].push_back(name);
  owner["properties"][std::string(name)] = std::move(property);
}

void AddFields(Json& owner, const std::string& ownerId, std::span<const SchemaField> fields) {
  for (const SchemaField& field : fields) {
    const auto [type, defaultValue] = TypeAndDefault(field.kind);
    AddProperty(owner, field.name,
                {{"$id", ownerId + std::string(field.name)},
                 {"title", field.name},
                 {"description", field.description},
                 {"type", Json::array({type, "null"})},
                 {"units", field.units},
                 {"default", defaultValue},
                 {"examples", Json::array({defaultValue})},
                 {"readOnly", true}});
  }
}

}  // namespace

SchemaMap MakeSchemaMap(const DataSchema& schema) {
  Json root = {{"$schema", "http://json-schema.org/draft-07/schema#"},
               {"title", schema.title},
               {"description", schema.description},
               {"type", "object"},
               {"additionalProperties", false}};
  if (!schema.arrayName.empty()) {
    // Hosts read the fields from the array's own schema, not from "items". So they describe and do not constrain,
    // which is what lets an element be null.
    const std::string id = std::string(kRootId) + std::string(schema.arrayName) + '/';
    Json array = {{"$id", id}, {"title", schema.arrayName}, {"type", "array"}};
    AddFields(array, id, schema.elementFields);
    AddProperty(root, schema.arrayName, std::move(array));
  }
  AddFields(root, std::string(kRootId), schema.rootFields);
  return {{SchemaType::DATA, root.dump()}};
}

Json NullFields(std::span<const SchemaField> fields) {
  Json object = Json::object();
  for (const SchemaField& field : fields) object[std::string(field.name)] = nullptr;
  return object;
}

}  // namespace Ovr
