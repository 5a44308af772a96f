// The register numbers that the provider hands to the frequency library.

#include <new>
#include <utility>

#include "PerformanceState.h"
#include "Text.h"

namespace Ovr {
namespace {

// The first entry is a count and not a register number; it matches the four EVT_SELECT and the
// four MSR_PERF entries.
constexpr std::pair<std::string_view, uint32_t> kFrequencyRegisters[] = {
    {"NO_OF_PERF_COUNT", 4}, {"EVT_SELECT_0", 0x186}, {"EVT_SELECT_1", 0x187}, {"EVT_SELECT_2", 0x188},
    {"EVT_SELECT_3", 0x189}, {"MSR_PERF_0", 0xC1},    {"MSR_PERF_1", 0xC2},    {"MSR_PERF_2", 0xC3},
    {"MSR_PERF_3", 0xC4},    {"TURBO_INIT_1", 0x38D}, {"TURBO_INIT_2", 0x38F}, {"TURBO_VAL_1", 0xE8},
    {"TURBO_VAL_2", 0xE7},   {"MSR_TSC", 0x10},
};

RegisterListNode* NewNode(std::string_view name, uint32_t value) {
  auto* node = new (std::nothrow) RegisterListNode{.value = value};
  if (node != nullptr) CopyToField(node->name, name);
  return node;
}

}  // namespace

// The head moves on to the next node before the old one is deleted, so no freed node is read.
void kCPUPerformance::FreeRegisterList::operator()(RegisterListNode* head) const {
  while (head != nullptr) delete std::exchange(head, head->next);
}

kCPUPerformance::RegisterList kCPUPerformance::BuildRegisterList() {
  RegisterList list;
  for (const auto& [name, value] : kFrequencyRegisters) {
    RegisterListNode* node = NewNode(name, value);
    if (node == nullptr) return nullptr;
    // Each node goes in front, so the finished list runs backwards, from MSR_TSC to
    // NO_OF_PERF_COUNT. If a later node cannot be allocated, `list` frees those already linked.
    node->next = list.release();
    list.reset(node);
  }
  return list;
}

kCPUPerformance::RegisterList kCPUPerformance::CopyRegisterList(const RegisterListNode* head) {
  // Keeps the source's order. A null source gives null too, so the result alone does not tell that
  // from a lack of memory.
  RegisterList copy(head != nullptr ? NewNode(head->name, head->value) : nullptr);
  for (RegisterListNode* last = copy.get(); last != nullptr && head->next != nullptr; last = last->next) {
    head = head->next;
    last->next = NewNode(head->name, head->value);
    if (last->next == nullptr) return nullptr;
  }
  return copy;
}

// The caller holds LifecycleMutex.
void kCPUPerformance::FreeRegisterListCopy() {
  auto& state = PerformanceState::Get();
  // Cleared before the nodes are freed, so the configuration never points to freed memory.
  // StartFrequencySampling refuses to start while it is null.
  state.FrequencyConfig.registerList = nullptr;
  state.RegisterListCopy.reset();
}

}  // namespace Ovr
