#include "SystemProcessors.h"

#include <array>
#include <new>
#include <span>

#include "WindowsApi.h"

namespace sys {

static_assert(kAllGroups == ALL_PROCESSOR_GROUPS);

namespace {

using Record = SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX;

// Processors can be added between asking for the size and asking for the records.
Error ReadRecords(Relation kind, std::vector<uint8_t>& records) {
  DWORD size = 0;
  while (!GetLogicalProcessorInformationEx(static_cast<LOGICAL_PROCESSOR_RELATIONSHIP>(kind),
                                           reinterpret_cast<Record*>(records.data()), &size)) {
    const Error error = Failure();
    if (error != kErrorInsufficientBuffer || size <= records.size()) return error;
    records.resize(size);
  }
  records.resize(size);
  return kOk;
}

// Both lists are declared with one element and go on past the end of their structure.
ProcessorRelation ReadRelation(const Record& record) {
  ProcessorRelation relation{static_cast<Relation>(record.Relationship)};
  if (relation.kind == Relation::Core || relation.kind == Relation::Package) {
    for (const GROUP_AFFINITY& part : std::span(&record.Processor.GroupMask[0], record.Processor.GroupCount)) {
      relation.processors.push_back({part.Mask, part.Group});
    }
  } else if (relation.kind == Relation::Group) {
    for (const PROCESSOR_GROUP_INFO& group : std::span(&record.Group.GroupInfo[0], record.Group.ActiveGroupCount)) {
      relation.processors.push_back({group.ActiveProcessorMask, static_cast<uint16_t>(relation.processors.size())});
    }
  }
  return relation;
}

}  // namespace

uint16_t ActiveGroupCount() { return GetActiveProcessorGroupCount(); }

uint16_t MaximumGroupCount() { return GetMaximumProcessorGroupCount(); }

uint32_t ActiveProcessorCount(uint16_t group) { return GetActiveProcessorCount(group); }

uint32_t MaximumProcessorCount(uint16_t group) { return GetMaximumProcessorCount(group); }

Error GetHighestNumaNode(uint32_t& node) {
  ULONG highest = 0;
  if (!GetNumaHighestNodeNumber(&highest)) return Failure();
  node = highest;
  return kOk;
}

Error GetThreadAffinity(GroupAffinity& affinity) {
  GROUP_AFFINITY current{};
  if (!GetThreadGroupAffinity(GetCurrentThread(), &current)) return Failure();
  affinity = {current.Mask, current.Group};
  return kOk;
}

Error SetThreadAffinity(const GroupAffinity& affinity) {
  // The reserved words must be zero.
  const GROUP_AFFINITY wanted{.Mask = affinity.mask, .Group = affinity.group};
  return Check(SetThreadGroupAffinity(GetCurrentThread(), &wanted, nullptr));
}

Error SetThreadMask(uint64_t mask) { return Check(SetThreadAffinityMask(GetCurrentThread(), mask) != 0); }

Error GetProcessGroups(std::vector<uint16_t>& groups) {
  USHORT count = 1;
  std::vector<uint16_t> found(count);
  while (!GetProcessGroupAffinity(GetCurrentProcess(), &count, found.data())) {
    const Error error = Failure();
    if (error != kErrorInsufficientBuffer || count <= found.size()) return error;
    found.resize(count);
  }
  found.resize(count);
  groups = std::move(found);
  return kOk;
}

Error GetProcessorRelations(Relation kind, std::vector<ProcessorRelation>& relations) {
  constexpr size_t kHeaderSize = offsetof(Record, Processor);
  try {
    std::vector<uint8_t> records;
    if (const Error error = ReadRecords(kind, records)) return error;
    std::vector<ProcessorRelation> found;
    for (size_t offset = 0; records.size() - offset >= kHeaderSize;) {
      const auto& record = *reinterpret_cast<const Record*>(&records[offset]);
      if (record.Size < kHeaderSize || record.Size > records.size() - offset) return ERROR_INVALID_DATA;
      found.push_back(ReadRelation(record));
      offset += record.Size;
    }
    relations = std::move(found);
    return kOk;
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  }
}

std::string ErrorMessage(Error error) {
  constexpr size_t kMessageCapacity = 512;
  std::array<char, kMessageCapacity> text;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text.data(), Dword(text.size()), nullptr);
  return length != 0 ? std::string(text.data(), length) : std::to_string(error);
}

}  // namespace sys
