// Builds the providers' DATA schemas, which all have the same form.
#pragma once

#include <span>
#include <string_view>

#include "ProviderDelegate.h"

namespace Ovr {

enum class FieldKind {
  Number,
  Boolean,
  NumberAsText,
  Text,
};

// A read-only value that may be null.
struct SchemaField {
  std::string_view name;
  FieldKind kind;
  std::string_view units;
  std::string_view description;
};

struct DataSchema {
  std::string_view title;
  std::string_view description;
  // An array at the root, and the fields of its elements; no array when the name is empty.
  std::string_view arrayName;
  std::span<const SchemaField> elementFields;
  std::span<const SchemaField> rootFields;
};

// The schema map of a provider that declares only its data.
SchemaMap MakeSchemaMap(const DataSchema& schema);

// An object that has each of the fields, all null: what a value is before it is read.
nlohmann::json NullFields(std::span<const SchemaField> fields);

}  // namespace Ovr
