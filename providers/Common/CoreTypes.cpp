// From the topology library's processor details to the core-type map and the two processor lists.
//
// The thread lists are walked by their counts: their end mark, 255, is also the number of a processor.

#include <algorithm>
#include <map>
#include <utility>

#include "ProcessState.h"
#include "SharedState.h"
#include "TorvikBase.h"

namespace Ovr {
namespace {

std::string_view TypeOf(size_t processor, std::span<CoreTypeStruct* const> records) {
  return processor < records.size() ? records[processor]->name : "";
}

}  // namespace

int32_t TorvikBase::GetLogicalCpuCount() const { return m_ProcDetails.logicalProcessorCount; }

int32_t TorvikBase::GetCpuCountInGroup(int32_t package) const {
  if (package < 0) return m_ProcDetails.physicalCoreCount;
  const auto& counts = m_ProcDetails.server.coresPerPackage;
  return package < std::ssize(counts) ? static_cast<int32_t>(counts[package]) : 0;
}

bool TorvikBase::HasSmt() const { return m_ProcDetails.logicalProcessorCount > m_ProcDetails.physicalCoreCount; }

int32_t TorvikBase::GetCpuIndexAt(int32_t position) const {
  if (position < 0) return 0;
  if (position >= LogicalProcessorCount()) return position;
  const uint32_t number = m_ProcDetails.processors[position].logicalProcessor;
  const uint32_t active = m_ProcDetails.server.activeProcessorCount;
  if ((number != 0 || position == 0) && (active == 0 || number < active)) return static_cast<int32_t>(number);
  const int32_t second = m_ProcDetails.secondThreadList[position];
  return second != 0 || position == 0 ? second : position;
}

bool TorvikBase::DescribeCores() {
  auto& state = ProcessWide<SharedState>();
  PlatformFacts& facts = state.facts;
  CoreTypeRecords records;
  if (m_IsHybrid != 0) {
    // Without the records only the core types are lost: every processor keeps its entry, with an empty type.
    CoreTypeStruct** array = nullptr;
    const bool hasRecords = GetHeteroCoreTypes(&array, &facts.coreTypeRecordCount) == STATUS_SUCCESS;
    state.coreTypeRecords.reset(array);
    if (!hasRecords) facts.coreTypeRecordCount = 0;
    records = {hasRecords ? array : nullptr, facts.coreTypeRecordCount};
    BuildSiblingList(records);
  }

  int32_t position = 0;
  for (int32_t package = 0; package < m_ProcDetails.packageCount; ++package) {
    const int32_t cores = GetCpuCountInGroup(package);
    if (cores < 0) return false;
    for (int32_t core = 0; core < cores; ++core, ++position) {
      facts.CoreTypeMap[position] = MakeCoreTypeEntry(position, records);
    }
  }

  for (const auto& [key, entry] : facts.CoreTypeMap) {
    if (entry.type != kNimboType && entry.type != kCoreType) continue;
    CpuList& list = entry.type == kNimboType ? facts.NimboCpuList : facts.CoreCpuList;
    list.insert(list.end(), entry.processors.begin(), entry.processors.end());
  }
  return true;
}

// A core's second thread is the other processor with its package and core identifiers. Pairing the lists by position
// instead would hand a core without one the second thread of the next core that has one.
void TorvikBase::BuildSiblingList(CoreTypeRecords records) {
  const auto coreOf = [this](uint16_t processor) {
    const ProcTopologyRecord& record = m_ProcDetails.processors[processor];
    return std::pair(record.packageId, record.coreId);
  };
  std::map<std::pair<uint32_t, uint32_t>, int32_t> secondThreads;
  if (HasSmt()) {
    for (const uint16_t processor : SecondThreads(m_ProcDetails))
      secondThreads.try_emplace(coreOf(processor), processor);
  }
  m_Siblings.assign(m_ProcDetails.physicalCoreCount, std::nullopt);
  for (size_t position = 0; position < m_Siblings.size(); ++position) {
    const uint16_t first = m_ProcDetails.firstThreadList[position];
    if (TypeOf(first, records) == kNimboType) continue;
    if (const auto found = secondThreads.find(coreOf(first)); found != secondThreads.end()) {
      m_Siblings[position] = found->second;
    }
  }
}

CoreTypeEntry TorvikBase::MakeCoreTypeEntry(size_t position, CoreTypeRecords records) const {
  if (position >= m_ProcDetails.physicalCoreCount) return {};
  const int32_t first = m_ProcDetails.firstThreadList[position];
  CoreTypeEntry entry{std::string(TypeOf(first, records)), {first}};
  if (HasSmt() && position < m_Siblings.size() && m_Siblings[position])
    entry.processors.push_back(*m_Siblings[position]);
  return entry;
}

}  // namespace Ovr
