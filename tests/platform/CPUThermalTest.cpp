/*
 * Checks power, limit and frequency readings against a simulated machine whose registers,
 * memory-mapped words and clock the tests set by hand. The fixture boots that machine with known
 * limits, and its destructor stops the library and expects nothing left behind. Power tests share
 * the energy counters in m_Counters: Spend moves them and lets a second pass, then Powers or
 * PlatformPowers asks for watts. StartAndSeed has to come before that, because a figure needs an
 * earlier reading to compare with.
 */
#include <cmath>
#include <vector>

#include "CPUThermalLib.h"
#include "CPUUtility.h"
#include "PlatformTest.h"

namespace {

using testing::Each;
using testing::ElementsAre;

// The machine's units are 1/8 W, 2^-10 s and 2^-14 J.
constexpr uint32_t kCountsPerJoule = 1 << 14;

// PL1: 280 units, enabled, over 1.75 x 2^14 units. PL2: 480 units, clamped, over 1.25 x 2^1 units.
constexpr uint32_t kLimit1 = 280 | 1 << 15 | 14 << 17 | 3 << 22;
constexpr uint32_t kLimit2 = 480 | 1 << 16 | 1 << 17 | 1 << 22;
constexpr uint64_t kLimits = uint64_t{kLimit2} << 32 | kLimit1;

// Puts both limits into one list for a single matcher. The factor 1.0 turns the flags into double,
// since a braced list of double rejects integer variables as narrowing.
std::vector<double> Fields(const TurboPowerLimits& limits) {
  return {1.0 * limits.PowerLimit1Enabled, 1.0 * limits.PowerLimit1Clamp, limits.PowerLimit1, limits.PowerLimit1Time,
          1.0 * limits.PowerLimit2Enabled, 1.0 * limits.PowerLimit2Clamp, limits.PowerLimit2, limits.PowerLimit2Time};
}

auto Near(const std::vector<double>& expected) { return testing::Pointwise(testing::DoubleNear(1e-9), expected); }

class CPUThermal : public testing::Test {
 protected:
  CPUThermal() {
    BootMachine(MachineWithBaseClock());
    SetMsr(0x610, kLimits);
    SetMsr(0x65C, kLimits);
  }
  // The result of the stop is ignored: a test may have stopped the library or never started it,
  // and a stop without a start returns STATUS_FAILURE.
  ~CPUThermal() override {
    UnInitCPUThermalLib();
    ExpectNothingLeft();
  }

  // Lets a second pass in which each counter takes so many joules.
  void Spend(uint32_t package, uint32_t ia, uint32_t gt, uint32_t platform = 0) {
    const std::pair<uint32_t, uint32_t> joules[] = {{0x611, package}, {0x639, ia}, {0x641, gt}, {0x64D, platform}};
    for (size_t i = 0; i < m_Counters.size(); ++i) {
      // 20 J add 327680 counts. The sum is kept modulo 2^32, so a test can begin near the top and
      // wrap.
      SetMsr(joules[i].first, m_Counters[i] += joules[i].second * kCountsPerJoule);
    }
    sim::AdvanceClock(1000);
  }

  // Package, IA, GT and the rest.
  std::vector<double> Powers(uint32_t algorithm = 1, Status_t expected = STATUS_SUCCESS) {
    // Cleared first, so that the figures seen afterwards come from this call and not from the one
    // before.
    m_Info = {};
    EXPECT_EQ(GetCPUPowerInfoMsr(algorithm, &m_Info), expected);
    return {m_Info.packagePower, m_Info.iaPower, m_Info.gtPower, m_Info.restOfPackagePower};
  }
  std::vector<double> PlatformPowers(uint32_t algorithm = 1) {
    m_Info = {};
    EXPECT_OK(GetPlatformPowerInfoMsr(algorithm, &m_Info));
    return {m_Info.platformPower, m_Info.averagePlatformPower};
  }

  // The first call starts the clock and the second reads the counters for the first time.
  void StartAndSeed() {
    ASSERT_OK(InitCPUThermalLib(nullptr));
    for (int call = 0; call < 2; ++call) {
      Spend(0, 0, 0);
      EXPECT_THAT(Powers(), Each(0));
      EXPECT_THAT(PlatformPowers(), Each(0));
    }
  }

  std::array<uint32_t, 4> m_Counters = {100, 200, 300, 400};
  CPUPowerInfo m_Info;
};

TEST_F(CPUThermal, RefusesWhatItCannotDo) {
  TurboRatioLimits ratios;
  TurboPowerLimits limits;
  PowerUnits units;
  uint32_t ratio = 0;
  EXPECT_EQ(GetTurboRatioLmtMsr(1, &ratios), STATUS_FAILURE);
  EXPECT_EQ(GetPackagePowerSkuUnitMsr(1, &units), STATUS_FAILURE);
  ASSERT_OK(InitCPUThermalLib(nullptr));
  EXPECT_THAT(
      (std::vector{GetCPUPowerInfoMsr(4, &m_Info), GetCPUPowerInfoMsr(98, &m_Info), GetPlatformPowerInfoMsr(2, &m_Info),
                   GetPackagePowerSkuUnitMsr(4, &units), GetPackagePowerSkuUnitMsr(1, nullptr),
                   GetTurboPowerLimitMsr(4, &limits), GetTurboPowerLimitMMIO(2, &limits),
                   GetSystemTurboPowerLimitMsr(2, &limits), GetTurboRatioLmtMsr(2, &ratios),
                   GetTurboRatioLmtMsr(1, nullptr), GetCurrentPStateRatio(2, 0, &ratio)}),
      Each(STATUS_FAILURE));
}

TEST_F(CPUThermal, HoldsOneUseOfTheUtilityLibraryAndOnlyWhileStarted) {
  sim::Fail(sim::Call::ReadPciConfiguration, {.times = 1});
  EXPECT_EQ(InitCPUThermalLib(nullptr), STATUS_FAILURE);
  ExpectNothingLeft();

  // The test holds a use of its own. Two starts of the thermal library need a single stop, and the
  // next stop fails. Had the library given back one use too many, the last UnInitCPUUtility would
  // fail.
  ASSERT_OK(InitCPUUtility());
  EXPECT_OK(InitCPUThermalLib(nullptr));
  EXPECT_OK(InitCPUThermalLib(nullptr));
  EXPECT_OK(UnInitCPUThermalLib());
  EXPECT_EQ(UnInitCPUThermalLib(), STATUS_FAILURE);
  EXPECT_OK(UnInitCPUUtility());
}

TEST_F(CPUThermal, TheLastExactNameOverridesARegister) {
  // The list is built back to front: head 0x701, an x-filled name, 0x702, then the lower-case
  // 0x703. The 10 W are 80 / 8 from 0x702, so a later match replaces an earlier one and case
  // matters.
  RegisterListNode lowerCase = Override("msr_turbo_power_limit", 0x703);
  RegisterListNode later = Override("MSR_TURBO_POWER_LIMIT", 0x702, &lowerCase);
  RegisterListNode earlier = Override("MSR_TURBO_POWER_LIMIT", 0x701, &later);
  // Leaves no terminating zero in the name, so the comparison has to stop at the end of the array
  // and the walk has to go on.
  std::fill(std::begin(earlier.name), std::end(earlier.name), 'x');
  RegisterListNode head = Override("MSR_TURBO_POWER_LIMIT", 0x701, &earlier);
  SetMsr(0x702, 80);
  ASSERT_OK(InitCPUThermalLib(&head));
  TurboPowerLimits limits;
  EXPECT_OK(GetTurboPowerLimitMsr(1, &limits));
  EXPECT_EQ(limits.PowerLimit1, 10);
}

TEST_F(CPUThermal, EachAlgorithmDecodesUnitsAndLimitsInItsOwnWay) {
  // Algorithms 0 and 1 decode a window as (1 + fraction / 4) x 2^exponent: 3 and 14 give 28672
  // units, or 28 s. Algorithm 2 takes the seven bits as one number, 3 x 32 + 14 = 110, and counts
  // one more, 111 s. Algorithm 3 has 32 mW units, so 280 become 8.96 W; it shows no clamp for PL2,
  // and reads 110 as seconds but 33 as milliseconds.
  struct Case {
    uint32_t algorithm;
    std::vector<double> units, limits;
  };
  const std::vector<double> standard = {1, 0, 35, 28, 0, 1, 60, 2.5 / 1024};
  // Taken as counts, the two time windows are 110 and 33.
  const Case cases[] = {
      {0, {0.125, 1.0 / 1024, 1.0 / 16384}, standard},
      {1, {0.125, 1.0 / 1024, 1.0 / 16384}, standard},
      {2, {0.125, 1, 1.0 / 16384}, {1, 0, 35, 111, 0, 1, 60, 34}},
      {3, {0.032, 1, 16.384}, {1, 0, 8.96, 110, 0, 0, 15.36, 0.033}},
  };
  ASSERT_OK(InitCPUThermalLib(nullptr));
  for (const Case& test : cases) {
    SCOPED_TRACE(test.algorithm);
    PowerUnits units;
    TurboPowerLimits limits;
    EXPECT_OK(GetPackagePowerSkuUnitMsr(test.algorithm, &units));
    EXPECT_OK(GetTurboPowerLimitMsr(test.algorithm, &limits));
    EXPECT_THAT((std::vector{units.watts, units.seconds, units.joules}), Near(test.units));
    EXPECT_THAT(Fields(limits), Near(test.limits));
  }

  // With 0x610 gone, right answers can come only from 0x65C and from the two memory words.
  SetMsr(0x610, std::nullopt);
  sim::Edit()->memory.insert({{kMchBar + 0x59A0, kLimit1}, {kMchBar + 0x59A4, kLimit2}});
  for (const auto read : {GetSystemTurboPowerLimitMsr, GetTurboPowerLimitMMIO}) {
    TurboPowerLimits limits;
    EXPECT_OK(read(1, &limits));
    EXPECT_THAT(Fields(limits), Near(standard));
  }
  TurboPowerLimits limits;
  // A failed memory read is no error to the caller: the status stays good and the limit reads 0.
  sim::FailRequest(kMmioRequest);
  EXPECT_OK(GetTurboPowerLimitMMIO(1, &limits));
  EXPECT_EQ(limits.PowerLimit1, 0);
}

TEST_F(CPUThermal, WithoutPciDataTheClockIsNominalAndTheWindowReadsZero) {
  sim::Edit()->pci.clear();
  double clock = 0;
  double timeStamp = 9;
  GetCachedBaseClkFreq(&clock, &timeStamp);
  EXPECT_EQ(clock, 100);
  EXPECT_EQ(timeStamp, 0);
  ASSERT_OK(InitCPUThermalLib(nullptr));
  TurboPowerLimits limits = {.PowerLimit1 = 9};
  EXPECT_OK(GetTurboPowerLimitMMIO(1, &limits));
  EXPECT_EQ(limits.PowerLimit1, 0);
  EXPECT_EQ(sim::RequestCount(kMmioRequest), 0U);
}

TEST_F(CPUThermal, RatiosBecomeFrequenciesOfTheBaseClock) {
  sim::Edit()->memory[kMchBar + 0x5F60] = 133'000;
  // One ratio per byte, lowest first: 0x20 is 32 x 133 = 4256, 0x1E is 30 x 133 = 3990, and the
  // top byte gives 133 in the eighth place.
  SetMsr(0x650, 0x0100'0000'0000'1E20);
  ASSERT_OK(InitCPUThermalLib(nullptr));
  TurboRatioLimits limits;
  EXPECT_OK(GetTurboRatioLmtMsr(1, &limits));
  EXPECT_THAT(limits.turboFreq, ElementsAre(6650, 6517, 6384, 6251, 6118, 5985, 5852, 5719));
  EXPECT_THAT(limits.efficientTurboFreq, ElementsAre(4256, 3990, 0, 0, 0, 0, 0, 133));
  EXPECT_THAT((std::vector{limits.LFMFreq, limits.HFMFreq, limits.PNFreq}), ElementsAre(532, 2660, 532));

  SetMsr(0x650, std::nullopt);
  EXPECT_OK(GetTurboRatioLmtMsr(1, &limits));
  SetMsr(0x1AD, std::nullopt);
  EXPECT_EQ(GetTurboRatioLmtMsr(1, &limits), STATUS_FAILURE);

  // Without turbo in leaf 6 the still unreadable 0x1AD no longer matters: both lists read 0, and
  // HFM keeps 20 x 133 = 2660.
  sim::Edit()->registers.cpuid[{6, 0}] = Words{};
  EXPECT_OK(GetTurboRatioLmtMsr(1, &limits));
  EXPECT_THAT(limits.turboFreq, Each(0));
  EXPECT_THAT(limits.efficientTurboFreq, Each(0));
  EXPECT_EQ(limits.HFMFreq, 2660U);
}

TEST_F(CPUThermal, TheCurrentRatioOfProcessorZeroIsThatOfAnyProcessor) {
  ASSERT_OK(InitCPUThermalLib(nullptr));
  // The ratio is seven bits wide from bit 8, so 0x9F00 gives 0x1F.
  SetMsrOf(1, 0x198, 0x9F00);
  SetMsrOf(2, 0x198, 0x2100);
  // Keeps the thread on processor 2. Asking for processor 1 still gets that one's ratio, while
  // asking for 0 reads wherever the thread runs, here 0x21.
  ASSERT_EQ(sys::SetThreadMask(0b100), sys::kOk);
  uint32_t ratio = 0;
  EXPECT_OK(GetCurrentPStateRatio(1, 1, &ratio));
  EXPECT_EQ(ratio, 0x1FU);
  EXPECT_OK(GetCurrentPStateRatio(1, 0, &ratio));
  EXPECT_EQ(ratio, 0x21U);
}

TEST_F(CPUThermal, PowerIsAveragedOverTheTimeWindow) {
  // The memory-mapped PL1 is 30 W over 16 s.
  sim::Edit()->memory[kMchBar + 0x59A0] = 240 | 14 << 17;
  StartAndSeed();
  Spend(20, 12, 3, 40);
  EXPECT_THAT(Powers(), Near({20, 12, 3, 5}));
  EXPECT_DOUBLE_EQ(m_Info.averagePackagePower, 20);
  // Headroom is PL1 less a share of the 20 W that grows with time over window. After 1 s of 28
  // that is about 0.70 W, leaving 34.30; the 16 s window takes 1.21 W from 30.
  EXPECT_NEAR(m_Info.msrHeadroom, 35 - 20 * (1 - std::exp(-1.0 / 28)), 1e-9);
  EXPECT_NEAR(m_Info.mmioHeadroom, 30 - 20 * (1 - std::exp(-1.0 / 16)), 1e-9);
  EXPECT_THAT(PlatformPowers(), Near({40, 40}));

  // The averages move by 1 / 28 of the difference, elapsed time over window: package 20 + 28 / 28
  // = 21, IA 12 + 14 / 28 = 12.5, platform 40 + 14 / 28 = 40.5.
  Spend(48, 26, 10, 54);
  EXPECT_THAT(Powers(), Near({48, 26, 10, 12}));
  const CPUPowerInfo sampled = m_Info;
  EXPECT_THAT((std::vector{m_Info.averagePackagePower, m_Info.averageIaPower, m_Info.averageGtPower,
                           m_Info.averageRestOfPackagePower}),
              Near({21, 12.5, 3.25, 5.25}));
  EXPECT_THAT(PlatformPowers(), Near({54, 40.5}));

  // A millisecond or two is too short for a new sample, so the last figures come back without a
  // request to the driver.
  const size_t requests = sim::CallCount(sim::Call::ControlDevice);
  sim::AdvanceClock(1);
  EXPECT_THAT(Powers(), Near({48, 26, 10, 12}));
  EXPECT_EQ(m_Info.averageIaPower, sampled.averageIaPower);
  EXPECT_EQ(m_Info.mmioHeadroom, sampled.mmioHeadroom);
  sim::AdvanceClock(1);
  EXPECT_THAT(PlatformPowers(), Near({54, 40.5}));
  EXPECT_EQ(sim::CallCount(sim::Call::ControlDevice), requests);

  EXPECT_THAT(Powers(99), Each(0));
  EXPECT_THAT(PlatformPowers(99), Each(0));
}

TEST_F(CPUThermal, OnlyThePlatformCounterLosesItsSampleToAWrap) {
  // 256 counts below 2^32. After 20 J the register shows 327424, and the difference modulo 2^32 is
  // still 327680.
  m_Counters.fill(0xFFFF'FF00);
  StartAndSeed();
  Spend(20, 12, 3, 40);
  EXPECT_THAT(Powers(), Near({20, 12, 3, 5}));
  EXPECT_THAT(PlatformPowers(), Each(0));
}

TEST_F(CPUThermal, PowerAboveTheLimitIsAGlitchExceptForThePackage) {
  StartAndSeed();
  Spend(20, 12, 3, 40);
  Powers();
  PlatformPowers();
  // The bound is PL2, and 60 W itself passes. IA at 61 keeps its 12, so the rest is 2000 - 12 - 60
  // = 1928. The package shows 2000, but its average stays at 20.
  Spend(2000, 61, 60, 61);
  EXPECT_THAT(Powers(), Near({2000, 12, 60, 1928}));
  EXPECT_DOUBLE_EQ(m_Info.averagePackagePower, 20);
  EXPECT_DOUBLE_EQ(PlatformPowers()[0], 40);

  SetMsr(0x610, kLimit1);  // without PL2, twice PL1
  // The bound is now 70 W: IA passes, GT at 71 keeps 60, and the negative rest of 50 - 70 - 60 is
  // held at 0. The 61 J refused before are not carried over into IA's figure.
  Spend(50, 70, 71);
  EXPECT_THAT(Powers(), Near({50, 70, 60, 0}));
}

TEST_F(CPUThermal, APartThatCannotBeReadKeepsItsFigureAndSparesTheOthers) {
  StartAndSeed();
  Spend(20, 12, 3);
  Powers();
  Spend(30, 14, 4);
  // Has to follow Spend, which writes the register anew.
  SetMsr(0x639, std::nullopt);
  EXPECT_THAT(Powers(), Near({30, 12, 4, 14}));
  // IA is readable again, and its base is still the reading before the gap: 14 + 16 = 30 J over 2
  // s make 15 W.
  Spend(30, 16, 4);
  EXPECT_THAT(Powers(), Near({30, 15, 4, 11}));
}

TEST_F(CPUThermal, TheOtherAlgorithmsScaleDifferentlyAndHaveNoMemoryMappedLimit) {
  StartAndSeed();
  Spend(20, 12, 3);
  EXPECT_THAT(Powers(2, STATUS_FAILURE), Near({0.020, 0.012, 0.003, 0.005}));
  SetMsr(0x606, 0x000A'0103);  // 2 mJ per count, and far above the limit
  // 20 J are 327680 counts, at 2 mJ each 655.36 W. IA and GT pass as well, so algorithm 3 does not
  // drop figures above the limit.
  Spend(20, 12, 3);
  EXPECT_THAT(Powers(3, STATUS_FAILURE), Near({655.36, 393.216, 98.304, 163.84}));
}

}  // namespace
