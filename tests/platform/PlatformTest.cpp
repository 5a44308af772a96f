#include "PlatformTest.h"

#include "DebugTrace.h"
#include "OsProcessors.h"
#include "Text.h"

sim::Machine PlainMachine(uint32_t processors) { return sim::MakeMachine({.cores = {{.count = processors}}}); }

sim::Machine MachineWithBaseClock(uint32_t khz, uint32_t processors) {
  sim::Machine machine = PlainMachine(processors);
  machine.pci[{0, 0x48}] = kMchBar | 1;
  machine.memory[kMchBar + 0x5F60] = khz;
  return machine;
}

void BootMachine(sim::Machine machine) {
  sim::Boot(std::move(machine));
  osInitProcessorGroupTable();
}

void SetMsr(uint32_t msr, std::optional<uint64_t> value) { sim::Edit()->registers.msr[msr] = value; }

void SetMsrOf(uint32_t processor, uint32_t msr, std::optional<uint64_t> value) {
  sim::Edit()->processors[processor].registers.msr[msr] = value;
}

RegisterListNode Override(std::string_view name, uint32_t value, RegisterListNode* next) {
  RegisterListNode node = {.value = value, .next = next};
  CopyToField(node.name, name);
  return node;
}

sys::GroupAffinity ThreadAffinity() {
  sys::GroupAffinity affinity;
  EXPECT_EQ(sys::GetThreadAffinity(affinity), sys::kOk);
  return affinity;
}

void ExpectNothingLeft() {
  EXPECT_EQ(sim::OpenHandles(), 0U);
  // Only a trace library without modules looks for its configuration file again.
  const size_t before = sim::CallCount(sim::Call::ExecutablePath);
  TraceModule probe;
  probe.Register("Probe");
  probe.Unregister();
  EXPECT_GT(sim::CallCount(sim::Call::ExecutablePath), before) << "a trace module is still registered";
}
