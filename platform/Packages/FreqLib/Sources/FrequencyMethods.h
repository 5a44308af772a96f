// The two ways to measure a frequency, and the settings that they share. For the frequency library only.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "OsProcessors.h"
#include "RegisterList.h"
#include "Status.h"

namespace frequency {

constexpr uint32_t kMsrAperf = 0xE8;
constexpr uint32_t kMsrMperf = 0xE7;

inline constexpr std::array<RegisterKey, 16> kRegisterKeys = {{
    {"TURBO_INIT_1", 0x38D},
    {"TURBO_INIT_2", 0x38F},
    {"TURBO_VAL_1", kMsrAperf},
    {"TURBO_VAL_2", kMsrMperf},
    {"MSR_TSC", 0x10},
    {"NO_OF_PERF_COUNT", 4},
    {"EVT_SELECT_0", 0x186},
    {"EVT_SELECT_1", 0x187},
    {"EVT_SELECT_2", 0x188},
    {"EVT_SELECT_3", 0x189},
    {"MSR_PERF_0", 0xC1},
    {"MSR_PERF_1", 0xC2},
    {"MSR_PERF_2", 0xC3},
    {"MSR_PERF_3", 0xC4},
    {"IOBASE_FUNCTION", 2},
    {"CPU_TYPE", 0},
}};

constexpr size_t kSlotCounterControl = SlotOf(kRegisterKeys, "TURBO_INIT_1");
constexpr size_t kSlotGlobalControl = SlotOf(kRegisterKeys, "TURBO_INIT_2");
constexpr size_t kSlotActualCycles = SlotOf(kRegisterKeys, "TURBO_VAL_1");
constexpr size_t kSlotReferenceCycles = SlotOf(kRegisterKeys, "TURBO_VAL_2");
constexpr size_t kSlotCounterCount = SlotOf(kRegisterKeys, "NO_OF_PERF_COUNT");
constexpr size_t kSlotFirstEventSelect = SlotOf(kRegisterKeys, "EVT_SELECT_0");
constexpr size_t kSlotFirstCounter = SlotOf(kRegisterKeys, "MSR_PERF_0");
constexpr size_t kSlotIoBaseFunction = SlotOf(kRegisterKeys, "IOBASE_FUNCTION");
constexpr size_t kSlotCpuType = SlotOf(kRegisterKeys, "CPU_TYPE");

struct Settings {
  uint32_t method = 0;
  uint32_t processorCount = 0;  // at least 1
  std::array<uint32_t, kRegisterKeys.size()> slots = {};

  [[nodiscard]] bool UsesAperfMperf() const {
    return slots[kSlotActualCycles] == kMsrAperf && slots[kSlotReferenceCycles] == kMsrMperf;
  }
};

// Keeps the calling thread on one processor while it lives. Set-up and release go on without the binding: every
// request names its processor anyway.
class ProcessorBinding {
 public:
  explicit ProcessorBinding(uint32_t processor) : m_Status(m_Affinity.Bind(processor)) {}
  // After a failure here, the scope's own destructor tries once more.
  ~ProcessorBinding() { m_Affinity.Restore(); }

  [[nodiscard]] Status_t Status() const { return m_Status; }

 private:
  AffinityScope m_Affinity;
  Status_t m_Status;
};

// Drops the fraction. Counters that jumped can give more than the result holds, and that is no measurement.
inline void StoreMhz(double measured, uint32_t& mhz) {
  if (measured <= std::numeric_limits<uint32_t>::max()) mhz = static_cast<uint32_t>(measured);
}

// In both methods, a set-up reports the outcome of the last processor, and a measurement that finds nothing leaves
// `mhz` as it is.

class NonTurboMethod {
 public:
  Status_t SetUp(const Settings& settings);
  // Switches the counters off again. Does nothing without a set-up.
  void Release();
  Status_t Measure(uint32_t processor, uint32_t& mhz) const;

 private:
  struct Counter {
    uint32_t eventSelectMsr = 0;
    uint32_t counterMsr = 0;
    bool countsCycles = false;
  };

  Status_t FindTimerPort(const Settings& settings);
  static Status_t ProgramCounter(const Settings& settings, uint32_t processor, Counter& counter);

  uint16_t m_TimerPort = 0;
  std::vector<Counter> m_Counters;  // by processor
};

class TurboMethod {
 public:
  Status_t SetUp(const Settings& settings);
  // Only after a successful set-up, and while IsUsable.
  Status_t Measure(const Settings& settings, uint32_t processor, uint32_t& mhz);

  [[nodiscard]] bool IsUsable() const { return m_BaseClockMhz > 0 && m_MaxNonTurboRatio >= 1; }
  [[nodiscard]] uint32_t MaxNonTurboRatio() const { return m_MaxNonTurboRatio; }
  [[nodiscard]] uint32_t MinimumRatio() const { return m_MinimumRatio; }

 private:
  struct Readings {
    uint64_t actual = 0;
    uint64_t reference = 0;
  };
  struct Processor {
    std::optional<Readings> last;
    uint32_t guaranteedRatio = 0;  // 0: not known
  };

  static Status_t ReadCounters(const Settings& settings, uint32_t processor, Readings& readings);
  Status_t StartCounters(const Settings& settings, uint32_t processor);
  void ReadGuaranteedRatios();
  [[nodiscard]] uint32_t ReferenceRatio(const Settings& settings, uint32_t processor) const;

  std::vector<Processor> m_Processors;
  uint32_t m_MaxNonTurboRatio = 0;
  uint32_t m_MinimumRatio = 0;
  double m_BaseClockMhz = 0;
  bool m_ReferenceIsAlwaysNonTurbo = false;
};

}  // namespace frequency
