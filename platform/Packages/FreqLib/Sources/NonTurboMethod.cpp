// Counting unhalted cycles in a general-purpose counter against the ACPI power-management timer.

#include "FrequencyMethods.h"
#include "OsMemory.h"
#include "Registers.h"

namespace frequency {
namespace {

// In ticks per microsecond, so cycles per tick times this number gives cycles per microsecond,
// which is MHz.
constexpr double kTimerMhz = 3.579545;

// Event 0x3C, in user and kernel mode, enabled.
constexpr uint32_t kCountUnhaltedCycles = 0x43003C;
constexpr uint32_t kManyCounters = 4;
constexpr uint32_t kFewCounters = 2;

// In the table "FACP".
constexpr size_t kTimerBlockOffset = 76;
// The 64-bit address inside a generic address structure, whose four descriptor bytes come before
// it.
constexpr size_t kExtendedTimerBlockOffset = 212;

// Without that table: one processor type has a fixed port, and for the rest the chipset's bridge has an I/O base.
constexpr uint32_t kFixedPortCpuType = 5;
constexpr uint16_t kFixedTimerPort = 0x408;
constexpr uint32_t kBridgeDevice = 31;
constexpr BitField kDeviceId = {16, 31};
constexpr uint32_t kTimerAfterIoBase = 8;

struct IoBaseRegister {
  uint32_t offset;
  uint32_t mask;
};
constexpr IoBaseRegister kUsualIoBase = {0x40, 0xFF80};
constexpr IoBaseRegister kOddIoBase = {0x48, 0xFFF0};
constexpr uint32_t kBridgeWithOddIoBase = 0x8119;

// The 32-bit address wins, and only a zero there sends the search to the 64-bit one. The result is
// cut to 16 bits, the width of an x86 I/O port. A table too short for the first field leaves
// `port` as it was.
void ReadTimerPortFromTable(const ByteView& table, uint16_t& port) {
  const std::optional<uint32_t> address = table.Read<uint32_t>(kTimerBlockOffset);
  if (!address) return;
  port = static_cast<uint16_t>(*address != 0 ? *address : table.Read<uint64_t>(kExtendedTimerBlockOffset).value_or(0));
}

Status_t ReadTimerPortFromBridge(uint32_t function, uint16_t& port) {
  const uint32_t bridge = PciAddress(0, kBridgeDevice, function);
  uint32_t identifiers = 0;
  Status_t status = ReadPCIConfig(bridge, 0, BytesOf(identifiers));
  if (status != STATUS_SUCCESS) return status;
  const IoBaseRegister& ioBase = kDeviceId.Of(identifiers) == kBridgeWithOddIoBase ? kOddIoBase : kUsualIoBase;
  uint32_t value = 0;
  status = ReadPCIConfig(bridge, ioBase.offset, BytesOf(value));
  // The mask drops the register's low bits, which are not part of the address: with the usual
  // mask, 0x0401 becomes 0x400 and the port 0x408.
  if (status == STATUS_SUCCESS) port = static_cast<uint16_t>((value & ioBase.mask) + kTimerAfterIoBase);
  return status;
}

}  // namespace

// The first source that applies ends the search: the ACPI table, then the fixed port, then the
// bridge. PCI configuration space is read only when the other two are ruled out.
Status_t NonTurboMethod::FindTimerPort(const Settings& settings) {
  AcpiTableBlock* block = nullptr;
  if (GetACPITable("FACP", &block) == STATUS_SUCCESS) {
    const OsBlock<AcpiTableBlock> owner(block);
    ReadTimerPortFromTable(ByteView(block->Table()), m_TimerPort);
    return STATUS_SUCCESS;
  }
  if (settings.slots[kSlotCpuType] == kFixedPortCpuType) {
    m_TimerPort = kFixedTimerPort;
    return STATUS_SUCCESS;
  }
  return ReadTimerPortFromBridge(settings.slots[kSlotIoBaseFunction], m_TimerPort);
}

// A counter that already counts cycles is taken to be another process's. When all of them do, the last is shared.
Status_t NonTurboMethod::ProgramCounter(const Settings& settings, uint32_t processor, Counter& counter) {
  const ProcessorBinding binding(processor);
  // A reported count of 3 gives 2 candidates. The loop indexes upwards from the first slot, so the
  // four EVT_SELECT keys and the four MSR_PERF keys must each stay adjacent and in order in
  // kRegisterKeys.
  const uint32_t candidates = settings.slots[kSlotCounterCount] >= kManyCounters ? kManyCounters : kFewCounters;
  Status_t status = STATUS_FAILURE;
  for (uint32_t i = 0; i < candidates; ++i) {
    // Assigned before the read, so that after the loop `counter` names the last candidate, the one
    // to share. The omitted countsCycles goes back to false until SetUp decides it.
    counter = {settings.slots[kSlotFirstEventSelect + i], settings.slots[kSlotFirstCounter + i]};
    uint64_t selector = 0;
    status = ReadMsrValue(processor, counter.eventSelectMsr, selector);
    if (status == STATUS_SUCCESS && kLowWord.Of(selector) != kCountUnhaltedCycles) {
      // Replaces only the low word and keeps the bits above it as they were read.
      return WriteMsrValue(processor, counter.eventSelectMsr, selector - kLowWord.Of(selector) + kCountUnhaltedCycles);
    }
  }
  if (status != STATUS_SUCCESS) WriteMsrValue(processor, counter.eventSelectMsr, 0);
  return status;
}

Status_t NonTurboMethod::SetUp(const Settings& settings) {
  Status_t status = FindTimerPort(settings);
  // Without a timer port there is nothing to measure against, so no counter is touched.
  if (status != STATUS_SUCCESS) return status;
  m_Counters.resize(settings.processorCount);
  for (uint32_t processor = 0; processor < settings.processorCount; ++processor) {
    status = ProgramCounter(settings, processor, m_Counters[processor]);
    // Kept for each processor because the loop goes on after a failure: Measure can still serve
    // the processors that were programmed, whatever the last one returned.
    m_Counters[processor].countsCycles = status == STATUS_SUCCESS;
  }
  return status;
}

void NonTurboMethod::Release() {
  for (uint32_t processor = 0; processor < m_Counters.size(); ++processor) {
    const ProcessorBinding binding(processor);
    WriteMsrValue(processor, m_Counters[processor].eventSelectMsr, 0);
  }
  // Being empty, the new vector makes a second Release do nothing and Measure fail on its range
  // check.
  m_Counters = std::vector<Counter>();
}

Status_t NonTurboMethod::Measure(uint32_t processor, uint32_t& mhz) const {
  // A counter that could not be programmed counts something else, or nothing.
  if (processor >= m_Counters.size() || !m_Counters[processor].countsCycles) return STATUS_FAILURE;
  RegisterAccessBlock block;
  block.words[kNonTurboProcessor] = processor;
  block.words[kNonTurboCounterMsr] = m_Counters[processor].counterMsr;
  block.words[kNonTurboTimerPort] = m_TimerPort;
  const Status_t status = CalcFreqNonTurbo(&block);
  const double timerTicks = block.words[kNonTurboTimerTicks];
  if (status == STATUS_SUCCESS && timerTicks != 0) {
    // For example, 30,000,000 cycles in 35,795 ticks are about 838.1 cycles a tick; times 3.579545
    // that is 3000.04, stored as 3000. With no ticks the division is skipped.
    StoreMhz(block.words[kNonTurboCounterTicks] / timerTicks * kTimerMhz, mhz);
  }
  return status;
}

}  // namespace frequency
