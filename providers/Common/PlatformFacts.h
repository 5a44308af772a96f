// What the providers know about the machine once the platform libraries are up.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Ovr {

// The hybrid core types that the providers tell apart.
constexpr std::string_view kCoreType = "Core";
constexpr std::string_view kNimboType = "Nimbo";

// Logical processor numbers.
using CpuList = std::vector<int32_t>;

struct CoreTypeEntry {
  std::string type;  // empty on a processor that is not hybrid
  CpuList processors;

  bool operator==(const CoreTypeEntry&) const = default;
};

struct PlatformFacts {
  std::string PlatformCodeName;                  // upper case; empty for a processor that the module does not know
  std::map<int32_t, CoreTypeEntry> CoreTypeMap;  // one entry for each core, by its position
  CpuList NimboCpuList;
  CpuList CoreCpuList;
  uint32_t coreTypeRecordCount = 0;
};

}  // namespace Ovr
