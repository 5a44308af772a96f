#include <string>
#include <vector>

#include "FreqLib.h"
#include "PStateTable.h"
#include "PlatformTest.h"

namespace {

using Rows = std::vector<PStateEntry>;

std::string RowText(uint32_t mhz, uint32_t percent, uint32_t flags = 1) {
  return "instance of ProcessorPerfState\n{\n\tFlags = " + std::to_string(flags) +
         ";\n\tFrequency = " + std::to_string(mhz) + ";\n\tPercentFrequency = " + std::to_string(percent) + ";\n}, ";
}

class PStateTable : public testing::Test {
 protected:
  PStateTable() {
    BootMachine(MachineWithBaseClock());
    EXPECT_OK(FreqLibHWAPIInitialize());
  }
  ~PStateTable() override { FreqLibHWAPITerminate(); }

  static Rows Build(Status_t expected = STATUS_SUCCESS, size_t capacity = 52) {
    Rows rows(capacity);
    uint32_t count = 99;
    EXPECT_EQ(GetPStateTable(rows, &count), expected);
    rows.resize(count);
    return rows;
  }
};

TEST_F(PStateTable, TakesTheCompleteRowsOfTheWmiText) {
  const std::string first = RowText(3000, 100) + RowText(2700, 90, 2) + RowText(2400, 80);
  for (const std::string& rest : {std::string(), std::string("Flags = 1; Frequency = 7;"),
                                  std::string("Flags = 1; Frequency = 7; PercentFrequency = 1"),
                                  "Flags = 1; PercentFrequency = 50;" + RowText(1200, 40)}) {
    sim::Edit()->wmi.text = first + rest;
    EXPECT_EQ(Build(), (Rows{{3000, 1, 100}, {2400, 1, 80}})) << rest;
  }
}

TEST_F(PStateTable, TurboIsTheFirstRowOfHoweverMany) {
  uint32_t index = 0;
  EXPECT_EQ(GetCurrentPStateIndex(&index, Rows(3)), STATUS_NOT_SUPPORTED);
  for (uint32_t i = 0; i < 80; ++i) sim::Edit()->wmi.text += RowText(4000 - 40 * i, 100 - i);
  EXPECT_EQ(Build().size(), 52U);
  for (const uint32_t mhz : {4000, 3960}) {
    sim::Edit()->power = {.maximumMhz = 4000, .currentMhz = mhz};
    uint8_t active = 9;
    EXPECT_OK(IsTurboActive(0, &active));
    EXPECT_EQ(active, mhz == 4000 ? 1 : 0);
  }
}

TEST_F(PStateTable, MatchesTheCurrentFrequency) {
  const Rows rows = {{3000, 1, 100}, {2400, 1, 80}, {1200, 1, 30}};
  const std::pair<uint32_t, uint32_t> cases[] = {{3000, 0}, {2401, 0}, {2400, 1}, {2000, 1}, {1196, 2}, {900, 2}};
  uint32_t index = 9;
  for (const auto& [mhz, expected] : cases) {
    sim::Edit()->power = {.maximumMhz = 3000, .currentMhz = mhz};
    EXPECT_OK(MatchPStateIndex(&index, rows));
    EXPECT_EQ(index, expected) << mhz;
  }
  sim::Edit()->power.currentMhz = 1100;
  EXPECT_EQ(MatchPStateIndex(&index, rows), STATUS_FAILURE);
  EXPECT_EQ(MatchPStateIndex(&index, {}), STATUS_NOT_SUPPORTED);
}

TEST_F(PStateTable, AfterAWmiFailureTheRegistersGiveTheTable) {
  sim::Edit()->wmi = {sys::WmiStep::SetProxyBlanket, 0x80041003};
  SetMsr(0xCE, 8ULL << 40 | 10 << 8);
  testing::internal::CaptureStdout();
  const Rows rows = Build();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not set proxy blanket. Error code =  0x80041003");
  EXPECT_EQ(rows, (Rows{{1001, 1, 100}, {1000, 1, 99}, {900, 1, 89}, {800, 1, 79}}));

  sim::Edit()->wmi = {};
  EXPECT_EQ(Build(STATUS_SUCCESS, 2).size(), 2U);
  SetMsr(0x1A0, 1ULL << 38);
  EXPECT_EQ(Build(), (Rows{{1000, 1, 100}, {900, 1, 90}, {800, 1, 80}}));
  SetMsr(0xCE, 4ULL << 40 | 40 << 8);  // in steps of three
  const Rows wide = Build();
  ASSERT_EQ(wide.size(), 13U);
  EXPECT_EQ(wide[1], (PStateEntry{3700, 1, 92}));
  EXPECT_EQ(wide[12], (PStateEntry{400, 1, 10}));
}

TEST_F(PStateTable, TheRegistersGiveNoTableWhereTheHardwareDecides) {
  struct Case {
    std::optional<uint64_t> management, hardwareStates;
    uint64_t ratios;
    Status_t status;
  };
  constexpr uint64_t kRatios = 8ULL << 40 | 10 << 8;
  const Case cases[] = {{std::nullopt, 0, kRatios, 6},  {1, 0, kRatios, 6},
                        {0x40, 1, kRatios, 6},          {0x40, std::nullopt, kRatios, 5},
                        {0x40, 0, kRatios, 1},          {0, 1, kRatios, 1},
                        {0, 0, 8ULL << 40 | 8 << 8, 5}, {0, 0, 8ULL << 40 | 7 << 8, 5}};
  SetMsr(0x1A0, 1ULL << 38);
  for (const Case& test : cases) {
    SCOPED_TRACE(&test - cases);
    SetMsr(0x1AA, test.management);
    SetMsr(0x770, test.hardwareStates);
    SetMsr(0xCE, test.ratios);
    EXPECT_EQ(Build(test.status).empty(), test.status != STATUS_SUCCESS);
  }
}

}  // namespace
