// JSON Schema draft-07 validation; the validation library is known to this header's source file alone.
//
// Any thread may validate. A violation is a std::invalid_argument that gives the first one and its path; a schema that
// is malformed is a std::runtime_error, and running out of memory a std::bad_alloc. The schema is compiled anew for
// each call.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace Ovr {

// How the message of every JsonException for a violation begins.
constexpr const char* kValidationFailed = "Failed to validate against JSON schema: ";

// Uses the process's one validator, so calls take turns.
void ValidateWithSchema(const nlohmann::json& schema, const nlohmann::json& instance);

// Uses a validator of its own and takes no lock.
void ValidateUnshared(const nlohmann::json& schema, const nlohmann::json& instance);

}  // namespace Ovr
