// Reading JSON that comes from outside the SDK. Safe on any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace Ovr {

// Copying, serialising and validating a value all recurse, on a stack that is the host's.
constexpr size_t kMaxJsonDepth = 128;

// Strict JSON. Deeper nesting than kMaxJsonDepth, and a zero byte, are parse errors of the JSON library like any other.
nlohmann::json ParseJson(std::string_view text);

// Reads as the indexing operator does, without inserting: null for a missing member and for a member of null, and the
// library's type error for any other node that is no object.
const nlohmann::json& MemberOrNull(const nlohmann::json& node, const std::string& name);

const nlohmann::json& NullJson();

}  // namespace Ovr
