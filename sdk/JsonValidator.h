// Validation of framework documents: {"schema_type", "schema_revision", "body"}. Safe on any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace Ovr {

class JsonValidator {
 public:
  virtual ~JsonValidator() = default;

  // Throws std::invalid_argument for a value that has not the form of a framework document, and JsonException for an
  // unknown type or revision and for a body that violates its schema.
  void Validate(const nlohmann::json& document) const;
};

}  // namespace Ovr
