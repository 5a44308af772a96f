#include "OsProcessors.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "Bits.h"
#include "ProcessState.h"
#include "SystemClock.h"

namespace {

constexpr uint16_t kMaxGroups = 32;
constexpr uint8_t kEmptyGroup = 255;
// Long enough for the scheduler to have moved the thread.
constexpr uint32_t kBindSettleMs = 1;

struct GroupEntry {
  uint8_t group = kEmptyGroup;
  uint32_t first = 0;
  uint32_t count = 0;
};

struct ProcessorGroupTable {
  std::mutex mutex;
  std::array<GroupEntry, kMaxGroups> entries;
  bool filled = false;
};

// The caller holds the table's mutex.
void Fill(ProcessorGroupTable& table) {
  table.entries.fill({});
  const uint16_t groups = std::min(sys::ActiveGroupCount(), kMaxGroups);
  // A count of 0 is a failed query. Keeping it would misnumber every later processor for the life of the process.
  table.filled = groups != 0;
  uint32_t first = 0;
  for (uint16_t group = 0; group < groups && table.filled; ++group) {
    const uint32_t count = sys::ActiveProcessorCount(group);
    table.filled = count != 0;
    table.entries[group] = {static_cast<uint8_t>(group), first, count};
    first += count;
  }
}

Status_t MoveThreadTo(uint32_t processor) {
  sys::GroupAffinity affinity;
  const Status_t status = osGetProcessorGroupAffinity(processor, &affinity);
  if (status != STATUS_SUCCESS) return status;
  return sys::SetThreadAffinity(affinity) == sys::kOk ? STATUS_SUCCESS : STATUS_FAILURE;
}

}  // namespace

void osInitProcessorGroupTable() {
  auto& table = ProcessWide<ProcessorGroupTable>();
  const std::lock_guard lock(table.mutex);
  Fill(table);
}

Status_t osGetProcessorGroupAffinity(uint32_t processor, sys::GroupAffinity* affinity) {
  if (affinity == nullptr) return STATUS_NULL_POINTER;
  auto& table = ProcessWide<ProcessorGroupTable>();
  const std::lock_guard lock(table.mutex);
  if (!table.filled) Fill(table);
  for (const GroupEntry& entry : table.entries) {
    if (entry.group == kEmptyGroup) break;
    if (processor >= entry.first && processor - entry.first < entry.count) {
      *affinity = {.mask = Bit(processor - entry.first), .group = entry.group};
      return STATUS_SUCCESS;
    }
  }
  return STATUS_FAILURE;
}

Status_t BindContext(uint32_t processor) {
  const Status_t status = MoveThreadTo(processor);
  if (status == STATUS_SUCCESS) sys::Sleep(kBindSettleMs);
  return status;
}

AffinityScope::AffinityScope() : m_Saved(sys::GetThreadAffinity(m_Affinity) == sys::kOk) {}

AffinityScope::~AffinityScope() { Restore(); }

Status_t AffinityScope::Bind(uint32_t processor) const { return m_Saved ? MoveThreadTo(processor) : STATUS_FAILURE; }

Status_t AffinityScope::Restore() {
  if (!m_Saved || sys::SetThreadAffinity(m_Affinity) != sys::kOk) return STATUS_FAILURE;
  m_Saved = false;
  return STATUS_SUCCESS;
}
