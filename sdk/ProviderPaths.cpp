// Dotted paths, into the data document and into the EVENT schema.
#include <algorithm>

#include "JsonInput.h"
#include "ProviderBase.h"

namespace Ovr {

using nlohmann::json;

// A dot at the end starts no component; any other empty component counts.
std::vector<std::string> ProviderBase::SplitPath(const std::string& path) {
  std::vector<std::string> components;
  for (size_t start = 0; start < path.size();) {
    const size_t end = std::min(path.find('.', start), path.size());
    components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// The components are not escaped, so "~0", "~1" and "/" mean what they do in a JSON pointer.
json::json_pointer ProviderBase::PointerOf(const std::string& path) {
  std::string pointer;
  for (const std::string& component : SplitPath(path)) pointer.append("/").append(component);
  return json::json_pointer(pointer);
}

const json& ProviderBase::ResolvePath(const std::string& path, const json& document) {
  if (path.starts_with('/')) FailInvalidPath(path);
  try {
    return document.at(PointerOf(path));
  } catch (const json::exception&) {
    FailInvalidPath(path);
  }
}

void ProviderBase::FailInvalidPath(const std::string& path) {
  throw InvalidArgumentException("Invalid path: " + path, kCodeInvalidArgument);
}

void ProviderBase::CheckPath(const std::string& path) const {
  if (path.empty()) return;
  const auto lock = m_Delegate->LockDataDocument();
  ResolvePath(path, m_Delegate->GetDataDocument());
}

// The walk takes the components in pairs, descends by the first of each and looks for the second of the last. So A.B.C
// is decided as A.B, and A.B.C.D by whether the C of A has a D.
bool ProviderBase::IsKnownEvent(const std::string& path) const {
  const std::vector<std::string> components = SplitPath(path);
  if (components.empty()) return false;

  const json* node = &m_Delegate->GetSchemaOfType(SchemaType::EVENT);
  const std::string* candidate = &path;
  for (size_t i = 0; i + 1 < components.size(); i += 2) {
    node = &MemberOrNull(MemberOrNull(*node, "properties"), components[i]);
    candidate = &components[i + 1];
  }
  return MemberOrNull(*node, "properties").contains(*candidate);
}

}  // namespace Ovr
