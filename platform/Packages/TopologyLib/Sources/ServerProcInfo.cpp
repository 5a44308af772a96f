// What the operating system says about packages, cores and groups, and the APIC identifier of each of its processors.

#include <algorithm>
#include <bit>
#include <span>

#include "Enumeration.h"
#include "OsMemory.h"
#include "OsProcessors.h"
#include "Registers.h"

namespace topology {
namespace {

constexpr BitField kStepping = {0, 3};  // EAX of the feature leaf

// The system's relation records by kind. They come in no promised order.
struct Relations {
  std::vector<const sys::ProcessorRelation*> packages;
  std::vector<const sys::ProcessorRelation*> cores;
  std::span<const sys::GroupAffinity> groups;
  uint32_t numaNodes = 0;
};

bool ReadCounts(ServerProcInfo& server) {
  uint32_t highestNode = 0;
  if (sys::GetHighestNumaNode(highestNode) != sys::kOk || highestNode == 0) {
    TRACE(g_Trace, TRACE_INFO, "NUMA mode is not supported on this system\n");
  }
  server.maximumGroupCount = sys::MaximumGroupCount();
  server.activeGroupCount = sys::ActiveGroupCount();
  server.maximumProcessorCount = sys::MaximumProcessorCount(sys::kAllGroups);
  server.activeProcessorCount = sys::ActiveProcessorCount(sys::kAllGroups);
  if (std::min({server.maximumGroupCount, server.activeGroupCount, server.maximumProcessorCount,
                server.activeProcessorCount}) != 0) {
    return true;
  }
  return TRACE_FAILURE(g_Trace, false, "Failed to get the MaxProcGrpCount or MaxActiveProcGrpCount ot MaxProcCount\n");
}

bool ReadRelations(std::vector<sys::ProcessorRelation>& records) {
  const sys::Error error = sys::GetProcessorRelations(sys::Relation::All, records);
  if (error == sys::kErrorNotEnoughMemory) {
    TRACE(g_Trace, TRACE_ERROR, "\nError: Relationship buffer allocation failure\n");
  } else if (error != sys::kOk) {
    TRACE(g_Trace, TRACE_ERROR, "\nGetLogicalProcessorInformationEx failed. Error: %s\n",
          sys::ErrorMessage(error).c_str());
  }
  return error == sys::kOk;
}

Relations SortByKind(const std::vector<sys::ProcessorRelation>& records) {
  Relations relations;
  for (const sys::ProcessorRelation& record : records) {
    switch (record.kind) {
      case sys::Relation::Core:
        relations.cores.push_back(&record);
        break;
      case sys::Relation::NumaNode:
        ++relations.numaNodes;
        break;
      case sys::Relation::Cache:
        break;
      case sys::Relation::Package:
        relations.packages.push_back(&record);
        break;
      case sys::Relation::Group:
        relations.groups = record.processors;
        break;
      default:
        TRACE(g_Trace, TRACE_WARN, "Error: Unsupported LOGICAL_PROCESSOR_RELATIONSHIP value.  0x%02X\n",
              static_cast<uint32_t>(record.kind));
    }
  }
  return relations;
}

// The order of the visits is the logical numbering.
bool CollectApicIds(std::span<const sys::GroupAffinity> groups, Enumeration& enumeration) {
  enumeration.apicIds.clear();
  for (const sys::GroupAffinity& group : groups) {
    if (const sys::Error error = sys::SetThreadAffinity(group)) {
      TRACE(g_Trace, TRACE_ERROR, "SetThreadGroupAffinity failed. Err: %d\n", static_cast<int>(error));
      return false;
    }
    for (unsigned bit = 0; bit < sys::kProcessorsPerGroup; ++bit) {
      if ((group.mask & Bit(bit)) == 0) continue;
      if (const sys::Error error = sys::SetThreadMask(Bit(bit))) {
        TRACE(g_Trace, TRACE_ERROR, "SetThreadAffinityMask failed. Err: %d\n", static_cast<int>(error));
        return false;
      }
      if (ReadApicId(enumeration.layout, enumeration.apicIds.emplace_back()) != STATUS_SUCCESS) {
        return TRACE_FAILURE(g_Trace, false, "\n reading CPUID failed ");
      }
    }
  }
  return true;
}

bool ReadStepping(uint32_t& stepping) {
  CpuidRegisters features;
  const Status_t status = ReadCpuidLeaf(0, kLeafFeatures, 0, features);
  if (status != STATUS_SUCCESS) TRACE(g_Trace, TRACE_ERROR, "\n read CPUID failed. Return status : 0x%x\n", status);
  stepping = kStepping.Of(features.eax);
  return status == STATUS_SUCCESS;
}

void DescribeGroups(std::span<const sys::GroupAffinity> groups, ServerProcInfo& server) {
  uint32_t processor = 0;
  for (uint32_t group = 0; group < groups.size(); ++group) {
    server.activeMaskPerGroup[group] = groups[group].mask;
    server.activeProcessorsPerGroup[group] = std::popcount(groups[group].mask);
    for (uint32_t i = 0; i < server.activeProcessorsPerGroup[group]; ++i, ++processor) {
      server.processors[processor].processorNumber = processor;
      server.processors[processor].group = group;
    }
  }
}

bool Holds(const sys::ProcessorRelation& package, const sys::ProcessorRelation& core) {
  const auto overlap = [](const sys::GroupAffinity& left, const sys::GroupAffinity& right) {
    return left.group == right.group && (left.mask & right.mask) != 0;
  };
  return std::find_first_of(package.processors.begin(), package.processors.end(), core.processors.begin(),
                            core.processors.end(), overlap) != package.processors.end();
}

void CountPerPackage(const Relations& relations, ServerProcInfo& server) {
  server.packageCount = static_cast<uint32_t>(relations.packages.size());
  server.logicalProcessorsPerCore = server.activeProcessorCount / static_cast<uint32_t>(relations.cores.size());
  for (const sys::ProcessorRelation* core : relations.cores) {
    for (uint32_t package = 0; package < std::min(server.packageCount, kMaxPackages); ++package) {
      if (!Holds(*relations.packages[package], *core)) continue;
      ++server.coresPerPackage[package];
      server.logicalProcessorsPerPackage[package] += server.logicalProcessorsPerCore;
      break;
    }
  }
}

// The average per core is rounded down, so the packages never account for more than the active processors.
void DescribePackages(std::span<const uint32_t> apicIds, uint32_t stepping, ServerProcInfo& server) {
  uint32_t processor = 0;
  for (uint32_t package = 0; package < kMaxPackages; ++package) {
    for (uint32_t index = 0; index < server.logicalProcessorsPerPackage[package]; ++index, ++processor) {
      ProcTopologyRecord& record = server.processors[processor];
      record.packageId = package;
      record.coreId = index / server.logicalProcessorsPerCore;
      record.apicId = apicIds[processor];
      record.indexInPackage = index;
      record.stepping = stepping;
    }
  }
}

Status_t GetServerProcInfo(Enumeration& enumeration) {
  ServerProcInfo& server = enumeration.serverRecord.server;
  osMemSet(&server, sizeof(server), 0, sizeof(server));
  AffinityScope affinity;
  if (!affinity.Saved()) return TRACE_FAILURE(g_Trace, STATUS_FAILURE, "GetThreadGroupAffinity failed");
  std::vector<sys::ProcessorRelation> records;
  if (!ReadCounts(server) || !ReadRelations(records)) return STATUS_FAILURE;

  const Relations relations = SortByKind(records);
  if (relations.cores.empty() || relations.groups.size() > kMaxProcessorGroups) return STATUS_FAILURE;
  uint32_t stepping = 0;
  if (!CollectApicIds(relations.groups, enumeration) || !ReadStepping(stepping)) return STATUS_FAILURE;
  // The three disagree when a processor comes online meanwhile.
  if (enumeration.apicIds.size() != enumeration.processorCount ||
      server.activeProcessorCount != enumeration.processorCount) {
    return STATUS_FAILURE;
  }

  DescribeGroups(relations.groups, server);
  CountPerPackage(relations, server);
  DescribePackages(enumeration.apicIds, stepping, server);
  server.numaNodeCount = relations.numaNodes;
  if (affinity.Restore() != STATUS_SUCCESS) TRACE(g_Trace, TRACE_ERROR, "\nError: SetThreadGroupAffinity failure\n");
  return STATUS_SUCCESS;
}

// Asks for all processors of the group, and adds to `sum` how many the thread was given.
bool CountUsableProcessors(const sys::GroupAffinity& group, uint32_t& sum) {
  std::vector<uint16_t> processGroups;
  if (sys::GetProcessGroups(processGroups) != sys::kOk) {
    return TRACE_FAILURE(g_Trace, false, "Error getting GroupAffinity");
  }
  if (sys::SetThreadAffinity({.mask = LowBits(std::popcount(group.mask)), .group = group.group}) != sys::kOk) {
    return TRACE_FAILURE(g_Trace, false, "Set Group affinity failed");
  }
  sys::GroupAffinity granted;
  if (sys::GetThreadAffinity(granted) != sys::kOk) {
    return TRACE_FAILURE(g_Trace, false, "GetThreadGroupAffinity failed");
  }
  sum += std::popcount(granted.mask);
  return true;
}

}  // namespace

Status_t SetChkProcessAffinityConsistency(Enumeration& enumeration) {
  // Without the APIC identifiers, all processors would pass for threads of one core.
  if (GetServerProcInfo(enumeration) != STATUS_SUCCESS) {
    return TRACE_FAILURE(g_Trace, STATUS_FAILURE, "GetServerProcInfo failed. Please check TopologyLib.lib\n");
  }
  std::vector<sys::ProcessorRelation> records;
  if (sys::GetProcessorRelations(sys::Relation::Group, records) != sys::kOk || records.empty() ||
      records.front().kind != sys::Relation::Group) {
    return STATUS_FAILURE;
  }
  uint32_t sum = 0;
  for (const sys::GroupAffinity& group : records.front().processors) {
    if (!CountUsableProcessors(group, sum)) return STATUS_FAILURE;
    if (sum > enumeration.processorCount) {
      TRACE(g_Trace, TRACE_ERROR, "Error User affinity sun > oscores sum = %d lcl_OSProcessorCount = %d ",
            static_cast<int>(sum), static_cast<int>(enumeration.processorCount));
      return STATUS_FAILURE;
    }
  }
  if (sum != enumeration.processorCount) return STATUS_FAILURE;
  std::fill(enumeration.processAffinity.begin(), enumeration.processAffinity.end(), true);
  return STATUS_SUCCESS;
}

}  // namespace topology
