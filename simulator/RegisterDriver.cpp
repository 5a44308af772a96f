// The register-access driver: CPUID, MSRs, the paired frequency measurement and memory-mapped reads.

#include <algorithm>

#include "Drivers.h"

namespace sim {
namespace {

// In a packet, this number means the processor that the calling thread is on.
constexpr uint32_t kAnyProcessor = 2048;

constexpr uint32_t kMsrPlatformInfo = 0xCE;
constexpr uint32_t kMsrReferenceCycles = 0xE7;
constexpr uint32_t kMsrActualCycles = 0xE8;
// Counter n is MSR 0xC1 + n and its selector is 0x186 + n, for n from 0 to 3; counter 0xC3 goes
// with selector 0x188.
constexpr uint32_t kMsrFirstCounter = 0xC1;
constexpr uint32_t kMsrFirstSelector = 0x186;
constexpr uint32_t kCounters = 4;
constexpr uint32_t kCountUnhaltedCycles = 0x43003C;

// Byte offsets in the 20-byte block of the MSR requests,
constexpr size_t kBlockSize = 20, kMsrProcessor = 4, kMsrNumber = 8, kMsrHigh = 12, kMsrLow = 16;
// in the same block as the paired measurement uses it,
constexpr size_t kPairProcessor = 0, kPairCounter = 4, kPairPort = 8, kPairTimerTicks = 12, kPairCounterTicks = 16;
// in the CPUID packet,
constexpr size_t kCpuidSize = 56, kCpuidProcessor = 4, kCpuidEax = 20, kCpuidEcx = 28;
// and in the memory-mapped read.
constexpr size_t kMmioProcessor = 4, kMmioBase = 8, kMmioOffset = 16, kMmioCount = 20, kMmioData = 24;

// Gives null for a number beyond the machine's processors. Callers check the packet's size first,
// as the number is read from it at once.
Processor* ProcessorAt(const Access& access, std::span<const uint8_t> packet, size_t offset) {
  auto number = Get<uint32_t>(packet, offset);
  if (number == kAnyProcessor) number = CurrentProcessor(access);
  return number < access->machine.processors.size() ? &access->machine.processors[number] : nullptr;
}

// The processor's own entry, else the machine's, else null.
template <class Table>
const typename Table::mapped_type* Listed(const Table& own, const Table& shared, const typename Table::key_type& key) {
  // An entry listed without a value counts as found too, so it hides the machine's value and makes
  // the read fail.
  if (const auto found = own.find(key); found != own.end()) return &found->second;
  const auto found = shared.find(key);
  return found != shared.end() ? &found->second : nullptr;
}

// An empty result means that the access fails; `unlisted` is used only when neither table has the
// register.
std::optional<uint64_t> ListedMsr(const Access& access, const Processor& processor, uint32_t number,
                                  uint64_t unlisted) {
  const auto* listed = Listed(processor.registers.msr, access->machine.registers.msr, number);
  return listed != nullptr ? *listed : unlisted;
}

std::optional<uint64_t> MsrValue(const Access& access, const Processor& processor, uint32_t number) {
  constexpr uint64_t kBusMhz = 100;
  uint64_t mhz = 0;
  if (number == kMsrActualCycles) mhz = processor.mhz;
  if (number == kMsrReferenceCycles) {
    // The non-turbo ratio is in bits 8 to 15: 0x1400 gives 20, so 2000 MHz. Without a usable
    // platform register the rate is 0.
    mhz = kBusMhz * static_cast<uint8_t>(ListedMsr(access, processor, kMsrPlatformInfo, 0).value_or(0) >> 8);
  }
  // Megahertz times 1000 are cycles per millisecond: 2000 MHz over 5 ms make 10,000,000. For other
  // registers the rate is 0, so they read as zero. A listed value wins, so a counter that has been
  // written stands still.
  return ListedMsr(access, processor, number, mhz * 1000 * access->elapsedMs);
}

sys::Error Cpuid(const Access& access, std::span<uint8_t> packet) {
  const Processor* processor = packet.size() == kCpuidSize ? ProcessorAt(access, packet, kCpuidProcessor) : nullptr;
  if (processor == nullptr) return sys::kErrorInvalidParameter;
  // Leaf and subleaf are read before the answer is stored, because the four result words cover the
  // same bytes of the packet.
  const auto* listed = Listed(processor->registers.cpuid, access->machine.registers.cpuid,
                              {Get<uint32_t>(packet, kCpuidEax), Get<uint32_t>(packet, kCpuidEcx)});
  if (listed != nullptr && !*listed) return sys::kErrorGeneralFailure;
  Put<std::array<uint32_t, 4>>(packet, kCpuidEax, listed != nullptr ? **listed : std::array<uint32_t, 4>{});
  return sys::kOk;
}

sys::Error AccessMsr(const Access& access, std::span<uint8_t> block, bool write) {
  Processor* processor = block.size() == kBlockSize ? ProcessorAt(access, block, kMsrProcessor) : nullptr;
  if (processor == nullptr) return sys::kErrorInvalidParameter;
  const auto number = Get<uint32_t>(block, kMsrNumber);
  // Looked up for writes as well, so that a register listed without a value refuses both.
  const auto value = MsrValue(access, *processor, number);
  if (!value) return sys::kErrorGeneralFailure;
  if (write) {
    // Stored with this processor only, where it hides the machine's entry. High 1 and low 2 make
    // 0x100000002.
    processor->registers.msr[number] = uint64_t{Get<uint32_t>(block, kMsrHigh)} << 32 | Get<uint32_t>(block, kMsrLow);
  } else {
    Put<uint32_t>(block, kMsrHigh, static_cast<uint32_t>(*value >> 32));
    Put<uint32_t>(block, kMsrLow, static_cast<uint32_t>(*value));
  }
  return sys::kOk;
}

sys::Error Measure(const Access& access, std::span<uint8_t> block) {
  constexpr double kTimerMhz = 3.579545;
  constexpr uint32_t kTimerTicks = 3580;  // a millisecond
  Processor* processor = block.size() == kBlockSize ? ProcessorAt(access, block, kPairProcessor) : nullptr;
  if (processor == nullptr) return sys::kErrorInvalidParameter;
  // Unsigned on purpose: a number below 0xC1 wraps to a huge value, so the one comparison below
  // rejects both sides of the range.
  const uint32_t counter = Get<uint32_t>(block, kPairCounter) - kMsrFirstCounter;
  const uint32_t port = access->machine.timerPort;
  if (counter >= kCounters || (port != 0 && Get<uint32_t>(block, kPairPort) != port))
    return sys::kErrorInvalidParameter;

  uint32_t mhz = processor->mhz;
  // Taken only after the request has passed its checks, so a refused one uses up no entry. A
  // request whose counter is not programmed still does.
  if (!processor->nextMhz.empty()) {
    mhz = processor->nextMhz.front();
    processor->nextMhz.pop_front();
  }
  // The low 32 bits must match exactly, otherwise the counter reports no ticks. At 2000 MHz a
  // programmed one reports 2,000,504 ticks against 3580 of the timer.
  const auto selector = MsrValue(access, *processor, kMsrFirstSelector + counter);
  const bool counting = static_cast<uint32_t>(selector.value_or(0)) == kCountUnhaltedCycles;
  Put<uint32_t>(block, kPairTimerTicks, kTimerTicks);
  // A quarter of a megahertz more, so that cutting and rounding both find the whole number.
  Put<uint32_t>(block, kPairCounterTicks, counting ? static_cast<uint32_t>((mhz + 0.25) / kTimerMhz * kTimerTicks) : 0);
  return sys::kOk;
}

sys::Error ReadMemory(const Access& access, std::span<uint8_t> packet) {
  // Needs at least one data byte and a count equal to the data bytes that follow the header. The
  // size is tested first because the other fields are read from the packet.
  if (packet.size() <= kMmioData || Get<uint32_t>(packet, kMmioProcessor) != kAnyProcessor ||
      Get<uint32_t>(packet, kMmioCount) != packet.size() - kMmioData) {
    return sys::kErrorInvalidParameter;
  }
  uint64_t address = Get<uint64_t>(packet, kMmioBase) + Get<uint32_t>(packet, kMmioOffset);
  for (uint8_t& byte : packet.subspan(kMmioData)) {
    // Finds the aligned word that holds the byte, lowest byte first: address 0x1006 is byte 2 of
    // the word at 0x1004, so that word is shifted by 16 bits.
    const uint64_t inWord = address % sizeof(uint32_t);
    const auto word = access->machine.memory.find(address++ - inWord);
    if (word != access->machine.memory.end()) byte = static_cast<uint8_t>(word->second >> (8 * inWord));
  }
  return sys::kOk;
}

// The packet is request and answer in one; each handler reads its fields from it and writes its
// results over it.
sys::Error Serve(const Access& access, uint32_t code, std::span<uint8_t> packet) {
  switch (code) {
    case 0x80240000:
      return Cpuid(access, packet);
    case 0x80240040:
      return AccessMsr(access, packet, false);
    case 0x80244080:
      return AccessMsr(access, packet, true);
    case 0x8024009C:
      return Measure(access, packet);
    case 0x8024017C:
      return ReadMemory(access, packet);
    default:
      return kErrorInvalidFunction;
  }
}

}  // namespace

sys::Error RegisterDriver(Access& access, const Request& request) {
  if (request.input.empty() || request.input.size() != request.output.size()) return sys::kErrorInvalidParameter;
  // The handlers work in place on the output, so the request is copied there first. Unlike memcpy,
  // memmove allows the two buffers to overlap. After a failure the output holds this copy, and
  // `returned` is not set.
  std::memmove(request.output.data(), request.input.data(), request.input.size());
  const sys::Error error = Serve(access, request.code, request.output);
  if (error == sys::kOk) request.returned = static_cast<uint32_t>(request.output.size());
  return error;
}

}  // namespace sim
