/*
 * Checks the helpers that read processor identity, base clock, throttling and turbo state, each
 * against registers planted in a simulated machine. The fixture takes one use of the library
 * before a test and gives it back afterwards, so calls inside a test run on a started library.
 * Tables of cases pair register contents with the expected codes, and outputs are preset where it
 * matters whether a call writes them.
 */
#include "CPUUtility.h"
#include "PlatformTest.h"
#include "RegisterAccess.h"

namespace {

class CPUUtility : public testing::Test {
 protected:
  CPUUtility() {
    BootMachine(MachineWithBaseClock());
    EXPECT_OK(InitCPUUtility());
  }
  // The result is ignored, because a test may already have given back the fixture's use.
  ~CPUUtility() override { UnInitCPUUtility(); }

  static void SetFeatures(uint32_t processor, std::optional<Words> words) {
    sim::Edit()->processors[processor].registers.cpuid[{1, 0}] = words;
  }
};

TEST_F(CPUUtility, AnUnmatchedStopLeavesOtherUsersOfTheDriverAlone) {
  EXPECT_OK(HWAPIInitialize());
  EXPECT_OK(InitCPUUtility());
  EXPECT_OK(UnInitCPUUtility());
  EXPECT_OK(UnInitCPUUtility());
  // The third stop has no start left to match. Had it still released the driver, the
  // HWAPITerminate below would fail.
  EXPECT_EQ(UnInitCPUUtility(), STATUS_FAILURE);
  EXPECT_OK(HWAPITerminate());
  ExpectNothingLeft();
}

TEST_F(CPUUtility, TheSignatureLosesSteppingAndType) {
  uint32_t signature = 0;
  // Dropped are the stepping 2, the type 3 and the top digit F; what remains moves down four bits,
  // giving 0x3B06A.
  SetFeatures(0, Words{0xF03B'36A2});
  EXPECT_OK(GetprocessorID(&signature));
  EXPECT_EQ(signature, 0x3B06AU);
  SetFeatures(0, std::nullopt);
  EXPECT_EQ(GetprocessorID(&signature), STATUS_FAILURE);
  // Null is noticed before the register is read, which would fail here as well.
  EXPECT_EQ(GetprocessorID(nullptr), STATUS_NULL_POINTER);
}

TEST_F(CPUUtility, TheBaseClockIsRoundedToANominalOne) {
  // The clock is rounded to whole MHz, and a result within 1 of 100 or 133 becomes that value:
  // 98.6 rounds to 99 and gives 100, while 98.4 rounds to 98 and stays.
  const std::pair<uint32_t, double> cases[] = {{98'400, 98},   {98'600, 100},  {99'500, 100},  {101'499, 100},
                                               {101'600, 102}, {131'600, 133}, {134'400, 133}, {134'600, 135}};
  double clock = 0;
  double timeStamp = 0;
  for (const auto& [khz, mhz] : cases) {
    sim::Edit()->memory[kMchBar + 0x5F60] = khz;
    EXPECT_OK(GetBaseClkFreq(&clock, &timeStamp));
    EXPECT_EQ(clock, mhz) << khz;
    EXPECT_EQ(timeStamp, 20 * mhz);
  }
  // A ratio of 0 counts as 1, so the time stamp clock equals the base clock.
  SetMsr(0xCE, 0);
  EXPECT_OK(GetBaseClkFreq(&clock, &timeStamp));
  EXPECT_EQ(timeStamp, clock);
}

TEST_F(CPUUtility, WithoutABaseClockTheOutputsStay) {
  double clock = 7;
  double timeStamp = 8;
  sim::Edit()->memory.clear();
  EXPECT_EQ(GetBaseClkFreq(&clock, &timeStamp), STATUS_FAILURE);
  sim::Edit()->pci.clear();
  EXPECT_EQ(GetBaseClkFreq(&clock, &timeStamp), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(clock, 7);
  EXPECT_EQ(timeStamp, 8);
}

TEST_F(CPUUtility, Throttling) {
  constexpr uint32_t kBoth = 1 << 22 | 1 << 29;
  constexpr auto kFails = std::nullopt;
  struct Case {
    uint32_t features;
    std::optional<uint64_t> modulation, thermal;
    Status_t status;
    uint32_t onDemand, automatic;
  };
  // On demand gives 2 when bit 4 and some lower bit of 0x19A are set: 0x11 does, 0x10 and 0x0F do
  // not. Automatic gives 2 for bit 0 or bit 2 of 0x19C. Otherwise, or without the feature bit, the
  // answer is 3. Only an unreadable 0x19C changes the status; an unreadable 0x19A just gives 3.
  const Case cases[] = {
      {kBoth, 0x10, 0x2, 1, 3, 3},    {kBoth, 0x0F, 0x1, 1, 3, 2},   {kBoth, 0x11, 0x4, 1, 2, 2},
      {1 << 29, 0x18, 0x1, 1, 3, 2},  {1 << 22, 0x18, 0x1, 1, 2, 3}, {0, kFails, kFails, 1, 3, 3},
      {kBoth, 0x18, kFails, 5, 2, 3}, {kBoth, kFails, 0x1, 1, 3, 2}, {kBoth, kFails, 0, 1, 3, 3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(&test - cases);
    // The clock control is asked of the processor itself, the thermal monitor of processor 0.
    SetFeatures(2, Words{0, 0, 0, test.features & 1 << 22});
    SetFeatures(0, Words{0, 0, 0, test.features & 1 << 29});
    SetMsrOf(2, 0x19A, test.modulation);
    SetMsrOf(2, 0x19C, test.thermal);
    uint32_t onDemand = 0;
    uint32_t automatic = 0;
    EXPECT_EQ(IsThrottleEnabled(2, &onDemand, &automatic), test.status);
    EXPECT_EQ(onDemand, test.onDemand);
    EXPECT_EQ(automatic, test.automatic);
  }
}

TEST_F(CPUUtility, Turbo) {
  struct Case {
    uint32_t leaf;
    std::optional<uint64_t> miscEnable;
    uint32_t state;
  };
  // Bit 38 of 0x1A0 decides first and gives 3 whatever the leaf says. With it clear, bit 1 of the
  // leaf gives 2 and its absence 0. An unreadable register fails and still writes 0 over the 9.
  const Case cases[] = {{2, 0, 2},          {2, 1ULL << 39, 2}, {2, 1ULL << 38, 3},
                        {0, 1ULL << 38, 3}, {1, 0, 0},          {2, std::nullopt, 0}};
  for (const Case& test : cases) {
    sim::Edit()->processors[1].registers.cpuid[{6, 0}] = Words{test.leaf};
    SetMsrOf(1, 0x1A0, test.miscEnable);
    uint32_t state = 9;
    EXPECT_EQ(IsTurboSupportEnabled(1, &state), test.miscEnable ? STATUS_SUCCESS : STATUS_FAILURE);
    EXPECT_EQ(state, test.state) << &test - cases;
  }
}

}  // namespace
