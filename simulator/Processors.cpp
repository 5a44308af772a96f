/*
 * Answers the topology and affinity functions from the machine's processors and its table of
 * groups. Affinity is stored per thread: both setters go through MoveThread, and CurrentProcessor
 * derives from it the processor that the calling thread counts as running on. The topology records
 * are built anew by AllRelations for each request and then filtered by kind.
 */
#include <algorithm>
#include <bit>

#include "State.h"
#include "SystemProcessors.h"

namespace sim {
namespace {

// The affinity counts only while `generation` matches that of the simulator's state.
struct ThreadPlace {
  uint32_t generation = 0;
  sys::GroupAffinity affinity;
};

thread_local ThreadPlace t_Place;

// Six processors give 0x3F. A full group is handled apart because shifting a 64-bit value by 64 is
// undefined. An unknown group gives an empty mask.
uint64_t ActiveMask(const Access& access, size_t group) {
  const uint32_t count = group < access->groups.size() ? access->groups[group].count : 0;
  return count >= sys::kProcessorsPerGroup ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

// A thread whose stored generation is out of date starts again on all processors of group 0, so no
// affinity carries over from an earlier generation. The result is a reference because MoveThread
// writes through it.
sys::GroupAffinity& ThreadAffinity(const Access& access) {
  if (t_Place.generation != access.Generation()) t_Place = {access.Generation(), {.mask = ActiveMask(access, 0)}};
  return t_Place.affinity;
}

sys::Error MoveThread(const Entry& entry, sys::GroupAffinity affinity) {
  if (entry.Error() != sys::kOk) return entry.Error();
  // Every bit must name an active processor: with six of them 0x20 is accepted and 0x40 is not.
  // For an unknown group the active mask is empty, so any mask fails.
  if (affinity.mask == 0 || (affinity.mask & ~ActiveMask(entry, affinity.group)) != 0) {
    return Report(sys::kErrorInvalidParameter);
  }
  ThreadAffinity(entry) = affinity;
  return sys::kOk;
}

// The active and the maximum count are the same number; the two functions differ only in the call
// they enter. A failing entry gives zero.
uint16_t CountGroups(Call call) {
  const Entry entry(call);
  return entry.Error() == sys::kOk ? static_cast<uint16_t>(entry->groups.size()) : uint16_t{0};
}

uint32_t CountProcessors(Call call, uint16_t group) {
  const Entry entry(call);
  if (entry.Error() != sys::kOk) return 0;
  // Tested before the range check, which would otherwise treat the special value as an unknown
  // group and give zero.
  if (group == sys::kAllGroups) return static_cast<uint32_t>(entry->machine.processors.size());
  return group < entry->groups.size() ? entry->groups[group].count : 0;
}

// Processors are added in logical order, so a record's last mask is the only one that can be of the same group.
void AddProcessor(sys::ProcessorRelation& record, sys::Relation kind, sys::GroupAffinity processor) {
  // The record may have just been created by a map lookup, so its kind is set here.
  record.kind = kind;
  if (record.processors.empty() || record.processors.back().group != processor.group) {
    record.processors.push_back({.group = processor.group});
  }
  record.processors.back().mask |= processor.mask;
}

// By ascending package, gives the package, its cores and a cache record; then one NUMA node per
// package, and the groups last. Cores are kept per package, since two packages may both have a
// core 0.
std::vector<sys::ProcessorRelation> AllRelations(const Access& access) {
  std::map<uint32_t, sys::ProcessorRelation> packages;
  std::map<uint32_t, std::map<uint32_t, sys::ProcessorRelation>> cores;
  sys::ProcessorRelation groups;
  uint32_t number = 0;
  for (const Processor& processor : access->machine.processors) {
    // The bit is the position within the group: processor 70 in a group that begins at 64 gets bit
    // 6.
    const sys::GroupAffinity place = {uint64_t{1} << (number++ - access->groups[processor.group].first),
                                      static_cast<uint16_t>(processor.group)};
    AddProcessor(packages[processor.package], sys::Relation::Package, place);
    AddProcessor(cores[processor.package][processor.core], sys::Relation::Core, place);
    AddProcessor(groups, sys::Relation::Group, place);
  }

  std::vector<sys::ProcessorRelation> relations;
  for (const auto& [id, package] : packages) {
    relations.push_back(package);
    for (const auto& core : cores[id]) relations.push_back(core.second);
    // Cache and NUMA node records carry only their kind, with no processors.
    relations.push_back({.kind = sys::Relation::Cache});
  }
  relations.insert(relations.end(), packages.size(), {.kind = sys::Relation::NumaNode});
  // A stable partition keeps the cores in their order and the other records in theirs. The group
  // record is added afterwards and so stays last.
  if (access->machine.coreRecordsFirst) {
    std::stable_partition(relations.begin(), relations.end(),
                          [](const auto& record) { return record.kind == sys::Relation::Core; });
  }
  if (number != 0) relations.push_back(groups);
  return relations;
}

}  // namespace

uint32_t CurrentProcessor(const Access& access) {
  const sys::GroupAffinity& affinity = ThreadAffinity(access);
  // The lowest allowed processor counts as the current one: mask 0xC in a group that begins at 64
  // gives 66. The mask is empty when there are no processors, and the group table is then not
  // touched.
  return affinity.mask != 0 ? access->groups[affinity.group].first + std::countr_zero(affinity.mask) : 0;
}

}  // namespace sim

namespace sys {

using sim::Call;
using sim::Entry;

uint16_t ActiveGroupCount() { return sim::CountGroups(Call::ActiveGroupCount); }

uint16_t MaximumGroupCount() { return sim::CountGroups(Call::MaximumGroupCount); }

uint32_t ActiveProcessorCount(uint16_t group) { return sim::CountProcessors(Call::ActiveProcessorCount, group); }

uint32_t MaximumProcessorCount(uint16_t group) { return sim::CountProcessors(Call::MaximumProcessorCount, group); }

// Each package is a node.
Error GetHighestNumaNode(uint32_t& node) {
  const Entry entry(Call::GetHighestNumaNode);
  if (entry.Error() != kOk) return entry.Error();
  // Counts distinct packages, as their ids may have gaps: packages 0 and 3 make the highest node
  // 1.
  std::set<uint32_t> packages;
  for (const sim::Processor& processor : entry->machine.processors) packages.insert(processor.package);
  node = packages.empty() ? 0 : static_cast<uint32_t>(packages.size() - 1);
  return kOk;
}

Error GetThreadAffinity(GroupAffinity& affinity) {
  const Entry entry(Call::GetThreadAffinity);
  if (entry.Error() == kOk) affinity = sim::ThreadAffinity(entry);
  return entry.Error();
}

Error SetThreadAffinity(const GroupAffinity& affinity) {
  return sim::MoveThread(Entry(Call::SetThreadAffinity), affinity);
}

Error SetThreadMask(uint64_t mask) {
  const Entry entry(Call::SetThreadMask);
  // Keeps the thread's present group and replaces only the mask. One entry serves both steps, so
  // this counts as a single call.
  return sim::MoveThread(entry, {mask, sim::ThreadAffinity(entry).group});
}

Error GetProcessGroups(std::vector<uint16_t>& groups) {
  const Entry entry(Call::GetProcessGroups);
  if (entry.Error() != kOk) return entry.Error();
  groups.clear();
  for (size_t group = 0; group < entry->groups.size(); ++group) groups.push_back(static_cast<uint16_t>(group));
  return kOk;
}

Error GetProcessorRelations(Relation kind, std::vector<ProcessorRelation>& relations) {
  const Entry entry(Call::GetProcessorRelations);
  if (entry.Error() != kOk) return entry.Error();
  relations = sim::AllRelations(entry);
  // Drops the other kinds and keeps the order of the rest; Relation::All keeps everything.
  std::erase_if(relations, [kind](const auto& record) { return kind != Relation::All && record.kind != kind; });
  return kOk;
}

std::string ErrorMessage(Error error) { return "Simulated error " + std::to_string(error); }

}  // namespace sys
