#include <memory>
#include <string>
#include <vector>

#include "PlatformTest.h"
#include "WinPerfCounter.h"

namespace {

using sim::Call;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using Figures = std::vector<std::pair<std::string, uint64_t>>;

constexpr int64_t kGibibyte = int64_t{1} << 30;

class PerfCounter : public testing::Test {
 protected:
  PerfCounter() {
    sim::Machine machine = PlainMachine(2);
    machine.adapters = {{u"Other card", 0, 0x10, {1, 0, 0}},
                        {u"Gr\u00E4phics \U0001F600", 0xA, 0x1A2B3, {0, 2, 0}},
                        {u"Npu B", 0, 0xB, {0, 11, 0}},
                        {u"Npu A", 0, 0xA, {0, 11, 0}},
                        {u"Npu A", 0, 0xC, {0, 11, 0}}};
    BootMachine(machine);
  }
  ~PerfCounter() override {
    EXPECT_OK(m_Counter->UnInitPerfCounterlib());
    ExpectNothingLeft();
    EXPECT_EQ(sim::StaleHandleUses(), 0U);
  }

  // Any of the three reads, with its records copied and given back.
  template <class... Texts>
  Figures Read(Texts... texts) {
    uint64_t count = 99;
    PerfCounterRecord* records = m_Counter->GetPerfCounterData(texts..., count);
    Figures figures;
    for (uint64_t i = 0; i < count; ++i) figures.emplace_back(records[i].name, records[i].value);
    m_Counter->FreePerfCounterData(records);
    return figures;
  }
  Figures ReadEngines(const char* instance, const char* type) {
    return Read("GPU Engine", "Utilization Percentage", instance, type);
  }

  static void SetEngines(std::vector<sys::CounterItem> items) {
    sim::Edit()->counters[{"GPU Engine", "Utilization Percentage"}] = std::move(items);
  }

  const std::unique_ptr<WinPerfCounter> m_Counter{CreatePerformanceCounter()};
};

TEST_F(PerfCounter, ACategoryGivesItsInstancesThroughOneCounterPerPath) {
  EXPECT_THAT(Read("Processor", "% Processor Time"), IsEmpty());
  ASSERT_OK(m_Counter->InitPerfCounterlib());
  EXPECT_THAT(Read("Processor", "% Processor Time"), ElementsAre(Pair("0", 3), Pair("1", 7), Pair("_Total", 5)));
  EXPECT_THAT(Read("Processor", "% Processor Time", "*"), testing::SizeIs(3));
  EXPECT_EQ(sim::CallCount(Call::AddCounter), 1U);
  EXPECT_EQ(sim::CallCount(Call::CollectCounterQuery), 3U);
  EXPECT_THAT(Read("Processor", "% Processor Time", "1"), ElementsAre(Pair("1", 7)));
  EXPECT_THAT(Read("No such", "counter"), IsEmpty());

  sim::Edit()->counters[{"Odd", "Names"}] = {{u"\u00E9", 1}, {{0xD800}, 2}, {std::u16string(300, u'x'), 3}};
  EXPECT_THAT(Read("Odd", "Names"), ElementsAre(Pair("\xC3\xA9", 1), Pair("", 2), Pair(std::string(255, 'x'), 3)));
}

TEST_F(PerfCounter, AnArrayIsFreedOnlyOnce) {
  ASSERT_OK(m_Counter->InitPerfCounterlib());
  uint64_t count = 0;
  PerfCounterRecord* records = m_Counter->GetPerfCounterData("Processor", "% Processor Time", count);
  EXPECT_OK(m_Counter->FreePerfCounterData(records));
  EXPECT_EQ(m_Counter->FreePerfCounterData(records), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(m_Counter->FreePerfCounterData(nullptr), STATUS_NULL_POINTER);
}

TEST_F(PerfCounter, ADeviceSumsItsOwnInstances) {
  SetEngines({{u"pid_1_luid_0x0000000A_0x0001A2B3_3D", 30},
              {u"pid_2_luid_0x0000000A_0x0001A2B3_3D", 12},
              {u"pid_2_luid_0x0000000A_0x0001A2B3_Copy", 5},
              {u"pid_1_luid_0x00000000_0x00000010_3D", 9},
              {u"pid_1_luid_0x00000000_0x0000000A_3D", 70},
              {u"pid_2_luid_0x00000000_0x0000000A_3D", 70},
              {u"pid_1_luid_0x00000000_0x0000000B_3D", -4}});
  sim::Edit()->counters[{"GPU Adapter Memory", "Shared Usage"}] = {
      {u"luid_0x00000000_0x0000000A", 3 * kGibibyte}, {u"luid_0x00000000_0x0000000B", 19 * kGibibyte / 10}};
  ASSERT_OK(m_Counter->InitPerfCounterlib());
  EXPECT_THAT(ReadEngines("*3d*", "GPU"), ElementsAre(Pair("Gr?phics ?", 42)));
  EXPECT_THAT(ReadEngines("*3d*", "NPU"), ElementsAre(Pair("Npu A", 100), Pair("Npu B", 0)));
  EXPECT_THAT(Read("GPU Adapter Memory", "Shared Usage", "*", "NPU"), ElementsAre(Pair("Npu A", 3), Pair("Npu B", 1)));
  EXPECT_THAT(ReadEngines("*3d*", "VPU"), IsEmpty());
  // The main query and one per device; one enumeration per kind of device.
  EXPECT_EQ(sim::CallCount(Call::OpenCounterQuery), 4U);
  EXPECT_EQ(sim::CallCount(Call::ListAdapters), 2U);
}

TEST_F(PerfCounter, AnNpuEngineIsAlsoTriedUnderItsOtherName) {
  SetEngines({{u"0x00000000_0x0000000A_Compute", 11}, {u"0x00000000_0x0000000B_Neural", 22}});
  ASSERT_OK(m_Counter->InitPerfCounterlib());
  EXPECT_THAT(ReadEngines("*neural*", "NPU"), ElementsAre(Pair("Npu A", 11), Pair("Npu B", 22)));
  EXPECT_EQ(sim::CallCount(Call::ListAdapters), 2U);
}

TEST_F(PerfCounter, ADeviceIsFoundAgainAfterItsDriverRestarted) {
  ASSERT_OK(m_Counter->InitPerfCounterlib());
  sim::Edit()->adapters[1].luidLow = 0x77;
  SetEngines({{u"0x0000000A_0x00000077_3D", 8}});
  EXPECT_THAT(ReadEngines("*3d*", "GPU"), ElementsAre(Pair("Gr?phics ?", 8)));
  SetEngines({});
  EXPECT_THAT(ReadEngines("*3d*", "GPU"), IsEmpty());
  sim::Edit()->adapters.clear();
  EXPECT_THAT(ReadEngines("*3d*", "GPU"), IsEmpty());
}

TEST_F(PerfCounter, AdaptersThatFailedAtTheStartAreAskedAgain) {
  SetEngines({{u"0x0000000A_0x0001A2B3_3D", 8}});
  for (const Call call : {Call::LoadGraphicsLibrary, Call::FindAdapterEnumerator, Call::CountAdapters,
                          Call::ListAdapters, Call::GetAdapterLocation, Call::GetAdapterDescription}) {
    SCOPED_TRACE(static_cast<int>(call));
    sim::Fail(call);
    ASSERT_OK(m_Counter->InitPerfCounterlib());
    EXPECT_THAT(ReadEngines("*3d*", "GPU"), IsEmpty());
    EXPECT_THAT(Read("Processor", "% Processor Time"), testing::SizeIs(3));
    sim::ClearFaults();
    EXPECT_THAT(ReadEngines("*3d*", "GPU"), ElementsAre(Pair("Gr?phics ?", 8)));
    EXPECT_OK(m_Counter->UnInitPerfCounterlib());
  }
}

TEST_F(PerfCounter, UsedMemoryIsCutAfterTwoDecimals) {
  const std::pair<int64_t, const char*> cases[] = {{8 * kGibibyte, "8.000000"},
                                                   {63'539 * kGibibyte / 1000, "63.530000"}};
  std::string usage;
  for (const auto& [used, text] : cases) {
    sim::Edit()->totalMemory = 64 * kGibibyte;
    sim::Edit()->availableMemory = 64 * kGibibyte - used;
    EXPECT_OK(m_Counter->GetSystemMemoryUsage(usage));
    EXPECT_EQ(usage, text);
  }
  sim::Fail(Call::GetPhysicalMemory);
  EXPECT_EQ(m_Counter->GetSystemMemoryUsage(usage), STATUS_FAILURE);
  EXPECT_EQ(usage, "NA");
}

}  // namespace
