// From core counts to processors whose CPUID leaves describe those cores.

#include <algorithm>
#include <bit>

#include "State.h"

namespace sim {
namespace {

using Words = std::array<uint32_t, 4>;

constexpr uint32_t kLeafFeatures = 1, kLeafCaches = 4, kLeafPower = 6, kLeafExtendedFeatures = 7;
constexpr uint32_t kLeafTopologyB = 0xB, kLeafHybrid = 0x1A, kLeafTopology1F = 0x1F;

// How an APIC identifier is divided: thread bits, then core bits, then the package.
struct ApicFields {
  uint32_t threadBits = 0;
  uint32_t coreBits = 0;
};

// Finds one division that fits every package. Thread and core counts must be at least 1, as the
// subtraction would wrap.
ApicFields FieldsOf(const Layout& layout) {
  ApicFields fields;
  std::map<uint32_t, uint32_t> cores;
  for (const CoreSet& set : layout.cores) {
    cores[set.package] += set.count;
    fields.threadBits = std::max<uint32_t>(fields.threadBits, std::bit_width(set.threads - 1));
    // Sets of one package add up, so the width follows the running total: 6 cores need
    // bit_width(5), which is 3 bits, and a single core needs none.
    fields.coreBits = std::max<uint32_t>(fields.coreBits, std::bit_width(cores[set.package] - 1));
  }
  return fields;
}

// Leaf 0 announces this limit and OwnRegisters stops at it, so no topology leaf exists above the
// announced highest one.
uint32_t HighestLeaf(TopologyLeaf topology) {
  if (topology == TopologyLeaf::Legacy) return kLeafExtendedFeatures;
  return topology == TopologyLeaf::ExtendedB ? kLeafHybrid : kLeafTopology1F;
}

Registers SharedRegisters(const Layout& layout, ApicFields fields) {
  constexpr uint32_t kTurbo = 1U << 1, kHybrid = 1U << 15, kCoresShift = 26;
  // One core with a type makes all processors report a hybrid package.
  const bool hybrid = std::ranges::any_of(layout.cores, [](const CoreSet& set) { return set.type != 0; });
  Registers registers;
  registers.cpuid[{0, 0}] = Words{HighestLeaf(layout.topology)};
  // This field holds the number of core identifiers less one: 3 core bits give 7.
  registers.cpuid[{kLeafCaches, 0}] = Words{((1U << fields.coreBits) - 1) << kCoresShift};
  registers.cpuid[{kLeafPower, 0}] = Words{kTurbo};
  registers.cpuid[{kLeafExtendedFeatures, 0}] = Words{0, 0, 0, hybrid ? kHybrid : 0};
  registers.msr = {
      {0xCE, 0x0000'0400'0000'1400},   // minimum and non-turbo ratio
      {0x198, 0x1200},                 // current ratio
      {0x1AD, 0x2B2C'2D2E'2F30'3132},  // turbo ratios for one to eight active cores
      {0x606, 0x000A'0E03},            // units: 2^-10 s, 2^-14 J, 2^-3 W
  };
  return registers;
}

Registers OwnRegisters(const Layout& layout, const CoreSet& set, ApicFields fields, uint32_t apic) {
  constexpr uint32_t kClockModulation = 1U << 22, kMultiThreading = 1U << 28, kThermalMonitor = 1U << 29;
  constexpr uint32_t kThreadDomain = 1U << 8, kCoreDomain = 2U << 8;
  constexpr uint32_t kUnifiedThirdLevelCache = 3 | 3U << 5;
  const uint32_t packageShift = fields.threadBits + fields.coreBits;
  // Capped because the field in leaf 1 has 8 bits. One thread bit and 3 core bits give 16.
  const uint32_t perPackage = std::min(1U << packageShift, 0xFFU);

  Registers registers;
  // The top byte has room for the low 8 bits of `apic` only; the topology leaves below carry it
  // whole.
  registers.cpuid[{kLeafFeatures, 0}] =
      Words{layout.signature, apic << 24 | perPackage << 16, 0, kClockModulation | kMultiThreading | kThermalMonitor};
  // Low-power cores get no such entry, which marks them as outside the third-level cache.
  if (!set.lowPower) registers.cpuid[{kLeafCaches, 3}] = Words{kUnifiedThirdLevelCache};
  if (set.type != 0) registers.cpuid[{kLeafHybrid, 0}] = Words{set.type << 24 | 1};
  for (const uint32_t leaf : {kLeafTopologyB, kLeafTopology1F}) {
    if (leaf > HighestLeaf(layout.topology)) break;
    // The first word is the shift that removes the thread bits; in the next subleaf it removes the
    // core bits too and leaves the package.
    registers.cpuid[{leaf, 0}] = Words{fields.threadBits, set.threads, kThreadDomain, apic};
    registers.cpuid[{leaf, 1}] = Words{packageShift, perPackage, kCoreDomain | 1, apic};
  }
  return registers;
}

void AddTimer(Machine& machine) {
  constexpr size_t kTableSize = 276, kLength = 4, kTimerBlock = 76;
  machine.timerPort = 0x1808;
  std::vector<uint8_t>& table = machine.acpiTables["FACP"] = {'F', 'A', 'C', 'P'};
  // Fills the rest with zeros and must come before the writes below, which need those bytes to
  // exist.
  table.resize(kTableSize);
  Put<uint32_t>(table, kLength, kTableSize);
  Put<uint32_t>(table, kTimerBlock, machine.timerPort);
}

}  // namespace

Machine MakeMachine(const Layout& layout) {
  // The widths must be known from all sets before the first identifier is put together.
  const ApicFields fields = FieldsOf(layout);
  Machine machine{.registers = SharedRegisters(layout, fields)};
  AddTimer(machine);
  std::map<uint32_t, uint32_t> nextCore;
  for (const CoreSet& set : layout.cores) {
    for (uint32_t i = 0; i < set.count * set.threads; ++i) {
      const auto number = static_cast<uint32_t>(machine.processors.size());
      // Threads of a core follow each other: with 2 threads, `i` 0 and 1 are the set's first core,
      // 2 and 3 its second.
      const uint32_t core = nextCore[set.package] + i / set.threads;
      // Package 1, core 5, thread 1 with 3 core bits and 1 thread bit give (8 | 5) << 1 | 1, which
      // is 27.
      const uint32_t apic = (set.package << fields.coreBits | core) << fields.threadBits | i % set.threads;
      // Clock and utilization follow from the number, so a layout gives the same machine each
      // time: number 2 has 2050 MHz and 11 percent.
      machine.processors.push_back({.package = set.package,
                                    .core = core,
                                    .group = number / layout.groupSize,
                                    .mhz = 2000 + 25 * (number % 100),
                                    .utilization = (3 + 4 * number) % 100,
                                    .registers = OwnRegisters(layout, set, fields, apic)});
    }
    // A later set of the same package continues its core numbers: after 4 cores the next set
    // starts at 4.
    nextCore[set.package] += set.count;
  }
  return machine;
}

}  // namespace sim
