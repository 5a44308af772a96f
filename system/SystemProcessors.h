// Processor groups, their relations, and the calling thread's affinity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SystemTypes.h"

namespace sys {

constexpr uint16_t kAllGroups = 0xFFFF;
constexpr uint32_t kProcessorsPerGroup = 64;

struct GroupAffinity {
  uint64_t mask = 0;
  uint16_t group = 0;

  bool operator==(const GroupAffinity&) const = default;
};

// The counts are 0 when the system fails to give them.
uint16_t ActiveGroupCount();
uint16_t MaximumGroupCount();
uint32_t ActiveProcessorCount(uint16_t group);
uint32_t MaximumProcessorCount(uint16_t group);

Error GetHighestNumaNode(uint32_t& node);

Error GetThreadAffinity(GroupAffinity& affinity);
Error SetThreadAffinity(const GroupAffinity& affinity);
// Narrows the thread to `mask` within the group that it is in.
Error SetThreadMask(uint64_t mask);
Error GetProcessGroups(std::vector<uint16_t>& groups);

// Newer systems report kinds that have no name here.
enum class Relation : uint32_t { Core = 0, NumaNode = 1, Cache = 2, Package = 3, Group = 4, All = 0xFFFF };

struct ProcessorRelation {
  Relation kind = Relation::Core;
  // The processors of a core or a package; for the group record, the active processors of each active group.
  std::vector<GroupAffinity> processors;
};

// The records in the system's own order. kErrorNotEnoughMemory when there is no room for them.
Error GetProcessorRelations(Relation kind, std::vector<ProcessorRelation>& relations);

// The system's wording of an error.
std::string ErrorMessage(Error error);

}  // namespace sys
