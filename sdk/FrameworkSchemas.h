// The schemas of the framework's own documents. They are parsed on first use and never change, so any thread may
// read them.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace Ovr {

// The schema of a document's body, by schema type and revision.
const std::map<std::string, std::map<int32_t, nlohmann::json>>& SchemaRegistry();

// The header and body that every framework document has.
const nlohmann::json& ContainerSchema();

// A node of the provider tree, with its children.
const nlohmann::json& LocalProviderEntrySchema();

}  // namespace Ovr
