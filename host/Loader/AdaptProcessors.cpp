// Processor groups, their relations, and the calling thread's affinity.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

#include "Adapters.h"
#include "SystemProcessors.h"

namespace host {

namespace {

using Record = SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX;

template <class T>
void Append(std::vector<uint8_t>& bytes, const T& value, size_t size = sizeof(T)) {
  const auto* first = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), first, first + size);
}

// A record is only as long as its kind and its list need.
void AppendRecord(std::vector<uint8_t>& bytes, const sys::ProcessorRelation& relation) {
  const auto count = static_cast<WORD>(relation.processors.size());
  Record record;
  std::memset(&record, 0, sizeof(record));
  record.Relationship = static_cast<LOGICAL_PROCESSOR_RELATIONSHIP>(relation.kind);

  std::vector<uint8_t> list;
  size_t listOffset = sizeof(Record);
  if (relation.kind == sys::Relation::Group) {
    record.Group.MaximumGroupCount = record.Group.ActiveGroupCount = count;
    listOffset = offsetof(Record, Group.GroupInfo);
    for (const sys::GroupAffinity& group : relation.processors) {
      const auto processors = static_cast<BYTE>(std::popcount(group.mask));
      Append(list, PROCESSOR_GROUP_INFO{processors, processors, {}, group.mask});
    }
  } else if (relation.kind == sys::Relation::Core || relation.kind == sys::Relation::Package) {
    record.Processor.GroupCount = count;
    listOffset = offsetof(Record, Processor.GroupMask);
    for (const sys::GroupAffinity& part : relation.processors) Append(list, GROUP_AFFINITY{part.mask, part.group});
  }

  record.Size = static_cast<DWORD>(listOffset + list.size());
  Append(bytes, record, listOffset);
  bytes.insert(bytes.end(), list.begin(), list.end());
}

// Tells the caller how many elements there are, and gives them if they fit.
template <class Element, class Count>
BOOL Deliver(const std::vector<Element>& elements, Element* buffer, Count& count) {
  const Count capacity = std::exchange(count, static_cast<Count>(elements.size()));
  if (capacity < elements.size()) return Succeeds(ERROR_INSUFFICIENT_BUFFER);
  std::copy(elements.begin(), elements.end(), buffer);
  return TRUE;
}

WORD WINAPI SimulatedGetActiveProcessorGroupCount() { return sys::ActiveGroupCount(); }

WORD WINAPI SimulatedGetMaximumProcessorGroupCount() { return sys::MaximumGroupCount(); }

DWORD WINAPI SimulatedGetActiveProcessorCount(WORD group) { return sys::ActiveProcessorCount(group); }

DWORD WINAPI SimulatedGetMaximumProcessorCount(WORD group) { return sys::MaximumProcessorCount(group); }

BOOL WINAPI SimulatedGetNumaHighestNodeNumber(PULONG highest) {
  uint32_t node = 0;
  if (!Succeeds(sys::GetHighestNumaNode(node))) return FALSE;
  *highest = node;
  return TRUE;
}

BOOL WINAPI SimulatedGetThreadGroupAffinity(HANDLE thread, PGROUP_AFFINITY current) {
  sys::GroupAffinity affinity;
  if (!Succeeds(thread == GetCurrentThread() ? sys::GetThreadAffinity(affinity) : ERROR_INVALID_HANDLE)) return FALSE;
  *current = {affinity.mask, affinity.group};
  return TRUE;
}

BOOL WINAPI SimulatedSetThreadGroupAffinity(HANDLE thread, const GROUP_AFFINITY* wanted, PGROUP_AFFINITY previous) {
  if (thread != GetCurrentThread()) return Succeeds(ERROR_INVALID_HANDLE);
  if (std::ranges::any_of(wanted->Reserved, [](WORD word) { return word != 0; })) {
    return Succeeds(ERROR_INVALID_PARAMETER);
  }
  if (previous != nullptr && !SimulatedGetThreadGroupAffinity(thread, previous)) return FALSE;
  return Succeeds(sys::SetThreadAffinity({wanted->Mask, wanted->Group}));
}

DWORD_PTR WINAPI SimulatedSetThreadAffinityMask(HANDLE thread, DWORD_PTR mask) {
  GROUP_AFFINITY previous{};
  return SimulatedGetThreadGroupAffinity(thread, &previous) && Succeeds(sys::SetThreadMask(mask)) ? previous.Mask : 0;
}

BOOL WINAPI SimulatedGetProcessGroupAffinity(HANDLE process, PUSHORT count, PUSHORT buffer) {
  if (process != GetCurrentProcess()) return Succeeds(ERROR_INVALID_HANDLE);
  std::vector<uint16_t> groups;
  return Succeeds(sys::GetProcessGroups(groups)) && Deliver(groups, buffer, *count);
}

BOOL WINAPI SimulatedGetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP kind, Record* buffer,
                                                      PDWORD size) {
  std::vector<sys::ProcessorRelation> relations;
  if (!Succeeds(sys::GetProcessorRelations(static_cast<sys::Relation>(kind), relations))) return FALSE;
  std::vector<uint8_t> bytes;
  for (const sys::ProcessorRelation& relation : relations) AppendRecord(bytes, relation);
  return Deliver(bytes, reinterpret_cast<uint8_t*>(buffer), *size);
}

}  // namespace

Adapters ProcessorAdapters() {
  return {ADAPTER(GetActiveProcessorGroupCount), ADAPTER(GetMaximumProcessorGroupCount),
          ADAPTER(GetActiveProcessorCount),      ADAPTER(GetMaximumProcessorCount),
          ADAPTER(GetNumaHighestNodeNumber),     ADAPTER(GetThreadGroupAffinity),
          ADAPTER(SetThreadGroupAffinity),       ADAPTER(SetThreadAffinityMask),
          ADAPTER(GetProcessGroupAffinity),      ADAPTER(GetLogicalProcessorInformationEx)};
}

}  // namespace host
