#include "JsonInput.h"

#include <nlohmann/json.hpp>

namespace Ovr {

using nlohmann::json;

namespace {

constexpr int kSyntaxErrorId = 101;

[[noreturn]] void FailAt(size_t offset, const std::string& reason) {
  throw json::parse_error::create(kSyntaxErrorId, offset + 1, reason, nullptr);
}

// Brackets that do not match are left to the parser.
void CheckDepth(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char character = text[i];
    if (character == '"') {
      inString = !inString;
    } else if (inString) {
      if (character == '\\') ++i;
    } else if (character == '[' || character == '{') {
      if (++depth > kMaxJsonDepth) FailAt(i, "nested too deeply");
    } else if ((character == ']' || character == '}') && depth > 0) {
      --depth;
    }
  }
}

}  // namespace

json ParseJson(std::string_view text) {
  // The library would take it for the end of the text, and accept whatever follows.
  if (const size_t zero = text.find('\0'); zero != std::string_view::npos) FailAt(zero, "unexpected zero byte");
  CheckDepth(text);
  return json::parse(text);
}

const json& MemberOrNull(const json& node, const std::string& name) {
  const bool missing = node.is_null() || (node.is_object() && !node.contains(name));
  return missing ? NullJson() : node[name];
}

const json& NullJson() {
  static const json& null = *new json();
  return null;
}

}  // namespace Ovr
