/*
 * Measures simulated processors of known speed with both methods of the frequency library: method
 * 0 samples through a timer request to the driver, method 1 compares two counters with their
 * previous reading, and 2 allows either. Start chooses the method and may be called again without
 * a stop; Measure then sends a request and checks its status. The topology and the driver must be
 * up before Start, and the fixture also checks that the thread's affinity is back to all four
 * processors at the end.
 */
#include <cstring>
#include <functional>
#include <vector>

#include "FreqLib.h"
#include "PlatformTest.h"
#include "TopologyLib.h"

namespace {

using sim::Call;
using testing::ElementsAre;

// Written to the event register that the library takes. A register that already holds it counts as
// occupied.
constexpr uint64_t kCountCycles = 0x43003C;

class Frequency : public testing::Test {
 protected:
  // The processors run at 2000, 2025, 2050 and 2075 MHz.
  Frequency() {
    BootMachine(MachineWithBaseClock());
    EXPECT_OK(LibTopologyInit());
    EXPECT_OK(FreqLibHWAPIInitialize());
  }
  ~Frequency() override {
    EXPECT_OK(UnInitFreqLib());
    EXPECT_OK(FreqLibHWAPITerminate());
    LibTopologyTerminate();
    EXPECT_EQ(ThreadAffinity(), (sys::GroupAffinity{.mask = 0b1111}));
    ExpectNothingLeft();
  }

  static Status_t Start(uint32_t method, const RegisterListNode* list = nullptr) {
    const FrequencyLibraryConfig config = {.method = method, .registerList = list};
    return InitFreqLib(&config);
  }

  static std::vector<uint32_t> Measure(uint32_t method, uint32_t processor = 2048, Status_t expected = STATUS_SUCCESS) {
    // 2048 asks for all processors and needs four results; a single processor needs one.
    CoreFrequencyRequest request = {0, method, processor, std::vector<uint32_t>(processor == 2048 ? 4 : 1)};
    EXPECT_EQ(GetCoreFrequency(&request), expected);
    return request.results;
  }

  static uint64_t MsrOf(uint32_t processor, uint32_t msr) {
    return sim::Edit()->processors[processor].registers.msr.at(msr).value_or(0);
  }

  static void SetCounters(uint64_t actual, uint64_t reference, uint32_t actualMsr = 0xE8,
                          uint32_t referenceMsr = 0xE7) {
    SetMsr(actualMsr, actual);
    SetMsr(referenceMsr, reference);
  }

  // The turbo method on two fixed counters.
  RegisterListNode m_Reference = Override("TURBO_VAL_2", 0x30B);
  RegisterListNode m_FixedCounters = Override("TURBO_VAL_1", 0x30A, &m_Reference);
};

TEST_F(Frequency, RefusesRequestsThatItCannotServe) {
  Measure(0, 0, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Start(3), STATUS_FAILURE);
  ASSERT_OK(Start(1));
  Measure(0, 0, STATUS_FAILURE);
  ASSERT_OK(Start(0));
  Measure(1, 0, STATUS_FAILURE);
  Measure(3, 2048, STATUS_FAILURE);
  Measure(0, 4, STATUS_INVALID_PARAMETER);
  // Three results for four processors: the request is refused before anything is written, so the
  // sevens stay.
  CoreFrequencyRequest tooSmall = {0, 0, 2048, {7, 7, 7}};
  EXPECT_EQ(GetCoreFrequency(&tooSmall), STATUS_INVALID_PARAMETER);
  EXPECT_THAT(tooSmall.results, testing::Each(7));
}

TEST_F(Frequency, TakesTheFirstFreeCounterAndGivesItBack) {
  SetMsrOf(0, 0x186, 0x7'0000'1234);
  SetMsrOf(1, 0x186, kCountCycles);
  SetMsrOf(2, 0x186, std::nullopt);
  // Processor 0 can use 0x186 despite its old contents, processor 1 goes on to 0x187, and
  // processor 2, with one register unreadable and one occupied, ends at 0x188.
  SetMsrOf(2, 0x187, kCountCycles);
  ASSERT_OK(Start(0));
  ASSERT_OK(Start(0));  // takes the same ones again
  // Processor 0 holds the bare value because the second start first gave the register back, which
  // sets it to 0. After a single start, as at the end of this test, the upper half is kept.
  EXPECT_THAT((std::vector{MsrOf(0, 0x186), MsrOf(1, 0x187), MsrOf(2, 0x188)}), testing::Each(kCountCycles));
  EXPECT_THAT(Measure(0), ElementsAre(2000, 2025, 2050, 2075));
  EXPECT_OK(UnInitFreqLib());
  EXPECT_THAT((std::vector{MsrOf(0, 0x186), MsrOf(1, 0x186), MsrOf(1, 0x187), MsrOf(2, 0x188)}),
              ElementsAre(0, kCountCycles, 0, 0));

  SetMsrOf(0, 0x186, 0x7'0000'1234);
  ASSERT_OK(Start(0));
  EXPECT_EQ(MsrOf(0, 0x186), 0x7'0000'0000 | kCountCycles);
}

TEST_F(Frequency, AProcessorWithoutACounterIsNotMeasured) {
  // Lets processor 0's write through and fails the next one, that of processor 1. The start
  // succeeds all the same, and processor 2 is measured normally.
  sim::FailRequest(kWriteMsrRequest, {.skip = 1, .times = 1});
  ASSERT_OK(Start(2));
  Measure(0, 1, STATUS_FAILURE);
  EXPECT_THAT(Measure(0, 2), ElementsAre(2050));

  // On the last processor it fails the start, which then leaves no counter running.
  SetMsrOf(3, 0x186, std::nullopt);
  SetMsrOf(3, 0x187, std::nullopt);
  // With this setting the search ends before it finds a counter on processor 3; without it the
  // start below succeeds.
  const RegisterListNode twoCounters = Override("NO_OF_PERF_COUNT", 3);
  EXPECT_EQ(Start(0, &twoCounters), STATUS_FAILURE);
  EXPECT_EQ(MsrOf(0, 0x186), 0U);
  EXPECT_OK(Start(0));
}

TEST_F(Frequency, FindsTheTimerPort) {
  // The functions run after table has returned, so they capture by value. The port is a 4-byte
  // field at offset 76 or an 8-byte one at 212; cutting the table to size can leave either
  // incomplete.
  const auto table = [](size_t size, uint32_t block, uint64_t extended) {
    return [=] {
      std::vector<uint8_t> bytes(220);
      std::memcpy(&bytes[76], &block, sizeof(block));
      std::memcpy(&bytes[212], &extended, sizeof(extended));
      bytes.resize(size);
      sim::Edit()->acpiTables["FACP"] = bytes;
    };
  };
  const auto bridge = [](uint32_t function, uint32_t device) {
    return [=] {
      const uint32_t address = 31 << 8 | function << 13;
      sim::Edit()->acpiTables.clear();
      sim::Edit()->pci = {{{address, 0}, device << 16}, {{address, 0x40}, 0x5F1}, {{address, 0x48}, 0x9F1}};
    };
  };
  struct Case {
    std::function<void()> prepare;
    RegisterListNode setting;
    uint32_t port;
  };
  // 220 bytes just hold the field at 212, and 0x1'0608 is cut to 16 bits. 80 bytes just hold the
  // one at 76; at 79 the port found before, 0x508, stays. The bridge's 0x5F1 gives 0x580 + 8, and
  // 0x9F1 gives 0x9F0 + 8.
  const Case cases[] = {
      {table(220, 0, 0x1'0608), {}, 0x608},
      {table(80, 0x508, 0), {}, 0x508},
      {table(79, 0x708, 0), {}, 0x508},
      {table(219, 0, 0x608), {}, 0},
      {bridge(2, 0x1234), Override("CPU_TYPE", 5), 0x408},
      {bridge(2, 0x1234), {}, 0x588},
      {bridge(0, 0x8119), Override("IOBASE_FUNCTION", 0), 0x9F8},
  };
  sim::Edit()->timerPort = 0;
  for (const Case& test : cases) {
    test.prepare();
    ASSERT_OK(Start(0, &test.setting));
    Measure(0, 0);
    uint32_t port = 0;
    // The port travels to the driver in bytes 8 to 11 of the measure request.
    std::memcpy(&port, &sim::LastRequest(kMeasureRequest).at(8), sizeof(port));
    EXPECT_EQ(port, test.port) << &test - cases;
  }
}

TEST_F(Frequency, SamplesUntilThreeAgreeThenSnapsToTheGrid) {
  std::deque<uint32_t> restless;
  for (uint32_t i = 1; i <= 25; ++i) restless.push_back(1000 + 11 * i);
  struct Case {
    std::deque<uint32_t> samples;
    size_t taken;
    uint32_t mhz;
  };
  // 2391, 2393, 2392 agree, lying within 1 of 2392; 3010, 3012, 3012 do not and cost a fourth
  // sample. A result within 7 of a multiple of 50 moves there, 2393 to 2400 and 2457 to 2450,
  // while 2392 and 2458 stay. 5 does not become 0. Samples 11 apart never agree, so sampling stops
  // at 20 and the last three give 1209.
  const Case cases[] = {
      {{2400, 2401, 2399}, 3, 2400},       {{2391, 2393, 2392}, 3, 2392}, {{2392, 2393, 2393}, 3, 2400},
      {{2458, 2457, 2457}, 3, 2450},       {{2458, 2458, 2457}, 3, 2458}, {{5, 5, 5}, 3, 5},
      {{3010, 3012, 3012, 3012}, 4, 3012}, {restless, 20, 1209},
  };
  ASSERT_OK(Start(0));
  for (const Case& test : cases) {
    sim::Edit()->processors[1].nextMhz = test.samples;
    const size_t before = sim::RequestCount(kMeasureRequest);
    EXPECT_EQ(Measure(0)[1], test.mhz);
    // The other three processors run steadily and take three samples each.
    EXPECT_EQ(sim::RequestCount(kMeasureRequest) - before, 3 * 3 + test.taken) << test.mhz;
  }
}

TEST_F(Frequency, WithoutPciDataBothMethodsMeanOneNonTurboSampleAfterTheWait) {
  sim::Edit()->pci.clear();
  sim::Edit()->processors[3].mhz = 3203;
  EXPECT_EQ(Start(1), STATUS_INVALID_PARAMETER);
  ASSERT_OK(Start(2));
  const uint64_t start = sim::ElapsedMilliseconds();
  // Fails only processor 1's sample, which reads 0 while the call succeeds. Had 3203 been moved to
  // the grid, it would read 3200.
  sim::FailRequest(kMeasureRequest, {.skip = 1, .times = 1});
  EXPECT_THAT(Measure(2), ElementsAre(2000, 0, 2050, 3203));
  EXPECT_EQ(sim::ElapsedMilliseconds() - start, 95U);
  EXPECT_EQ(sim::RequestCount(kMeasureRequest), 4U);

  sim::Fail(Call::SetThreadAffinity, {.times = 1});
  EXPECT_THAT(Measure(2), ElementsAre(0, 2025, 2050, 3203));
  // The request as a whole fails only when no processor delivers.
  sim::FailRequest(kMeasureRequest);
  Measure(2, 2048, STATUS_FAILURE);
}

TEST_F(Frequency, TheTurboMethodMeasuresSinceThePreviousRequest) {
  ASSERT_OK(Start(2));
  EXPECT_THAT(Measure(2), ElementsAre(2000, 2025, 2050, 2075));
  EXPECT_EQ(sim::RequestCount(kMeasureRequest), 0U);

  constexpr uint64_t kWrap = uint64_t{1} << 40;
  struct Case {
    uint64_t actual, reference;
    uint32_t mhz;
  };
  // The reference runs at 2000 MHz, so 32 over 20 is 3200. Steps that yield 0 still become the
  // base for the next one: 3303 - 116 = 3187 over 2120 - 120 = 2000 gives 3187.
  const Case steps[] = {
      {16, 3 * kWrap + 20, 3200},  // 32 over 20, across a wrap; bits above the 40th do not count
      {16, 20, 0},                 // nothing moved, which is no wrap
      {16, 120, 0},                // halted
      {116, 120, 0},               // no reference
      {3303, 2120, 3187},
      {kWrap - 1, 2121, 0},  // more than a result can hold
  };
  // The start takes the first reading, so the counters must be set before it.
  SetCounters(kWrap - 16, 0);
  ASSERT_OK(Start(1));
  for (const Case& step : steps) {
    SetCounters(step.actual, step.reference);
    EXPECT_THAT(Measure(1, 1), ElementsAre(step.mhz)) << &step - steps;
  }
}

TEST_F(Frequency, AMissedFirstReadingIsNotTakenForZero) {
  SetCounters(9000, 1000);
  SetMsrOf(1, 0xE7, std::nullopt);
  ASSERT_OK(Start(1));
  // Drops the processor's own unreadable register, so the common values apply to it again.
  sim::Edit()->processors[1].registers.msr.clear();
  SetCounters(10'500, 2000);
  // 1500 over 1000 is 3000 MHz. Measured from zero, processor 1 would show 10500; it gives 0
  // instead, and this reading becomes its base for the next request.
  EXPECT_THAT(Measure(1), ElementsAre(3000, 0, 3000, 3000));
  SetCounters(11'000, 3000);
  EXPECT_THAT(Measure(1), testing::Each(1000));
}

TEST_F(Frequency, FixedCountersAreSwitchedOnAndReferToTheGuaranteedRatio) {
  SetMsr(0x38D, 0x4000);
  SetMsr(0x38F, 0xF);
  // Ratio 10 makes the reference 1000 MHz, so 1503 over 1000 is 1503, moved to 1500. Ratio 30 lies
  // above the base ratio of 20 and is not used: 4509 would result, but 3006 does, moved to 3000.
  // The exempt model ignores the register.
  SetMsrOf(1, 0x771, 10 << 8);
  SetMsrOf(2, 0x771, 30 << 8);
  for (const bool exemptModel : {false, true}) {
    if (exemptModel) sim::Edit()->processors[0].registers.cpuid[{1, 0}]->at(0) = 0xC06C2;
    SetCounters(0, 0, 0x30A, 0x30B);
    ASSERT_OK(Start(1, &m_FixedCounters));
    // Bits that were already set survive; the switches are added to them.
    EXPECT_THAT((std::vector{MsrOf(3, 0x38D), MsrOf(3, 0x38F)}), ElementsAre(0x4BBB, 0x7'0000'000F));
    SetCounters(1503, 1000, 0x30A, 0x30B);
    const uint64_t start = sim::ElapsedMilliseconds();
    EXPECT_THAT(Measure(1), ElementsAre(3000, exemptModel ? 3000 : 1500, 3000, 3000));
    EXPECT_EQ(sim::ElapsedMilliseconds(), start);
  }
}

TEST_F(Frequency, AnUnreadableModelLeavesTheTurboMethodStanding) {
  {
    const sim::Edit machine;
    for (sim::Processor& processor : machine->processors) processor.registers.cpuid[{1, 0}] = std::nullopt;
  }
  SetCounters(0, 0);
  ASSERT_OK(Start(1));
  SetCounters(1500, 1000);
  EXPECT_THAT(Measure(1), testing::Each(3000));
}

TEST_F(Frequency, FixedCountersAreUsedOnlyInUndisturbedTurbo) {
  struct Case {
    uint32_t processor, msr;
    std::optional<uint64_t> value;
  };
  // In turn: turbo off on a processor other than the measured one, a thermal event, clock
  // modulation, a ratio no longer above 20, and an unreadable status. Each must turn processor 1
  // from the fixed counters to its actual 2025 MHz.
  const Case disturbances[] = {
      {3, 0x1A0, 1ULL << 38}, {1, 0x19C, 1}, {1, 0x19A, 0x12}, {1, 0x198, 20 << 8}, {1, 0x19C, std::nullopt}};
  SetMsr(0x198, 21 << 8);
  ASSERT_OK(Start(2, &m_FixedCounters));
  uint64_t cycles = 0;
  for (const Case& test : disturbances) {
    cycles += 1000;
    // 2000 over 1000 since the last reading gives 4000, a speed the processor does not run at, so
    // the result tells which counters were used. It also shows that the previous disturbance is
    // over.
    SetCounters(2 * cycles, cycles, 0x30A, 0x30B);
    EXPECT_THAT(Measure(2, 1), ElementsAre(4000));
    SetMsrOf(test.processor, test.msr, test.value);
    EXPECT_THAT(Measure(2, 1), ElementsAre(2025)) << &test - disturbances;
    sim::Edit()->processors[test.processor].registers.msr.erase(test.msr);
  }
}

}  // namespace
