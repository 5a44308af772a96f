/*
 * These tests compare whole JSON documents from the providers with what a simulated machine should
 * give. A provider is usually kept while the machine is edited beneath it, so a later request
 * shows which values are read afresh, which turn null and which stay. Edits take effect on the
 * running machine, without another boot.
 */
#include <future>

#include "NpuPerformanceStats.h"
#include "ProviderFixture.h"
#include "SoCPower.h"

namespace {

using sim::Call;

class OnShippedMachine : public ProviderFixture, public testing::WithParamInterface<std::string> {};

TEST_P(OnShippedMachine, BothProvidersGiveWhatTheFileDescribes) {
  Boot(Shipped(GetParam()));
  // Processors 1 and 2. The providers change the thread's affinity while they work, and the check
  // at the end shows that they put this one back.
  const sys::GroupAffinity affinity = {.mask = 0b110};
  ASSERT_EQ(sys::SetThreadAffinity(affinity), sys::kOk);
  // Constructed first, the performance provider is the one that holds the processor details.
  const Provider performance = Make<Ovr::kCPUPerformance>();
  const Provider info = Make<Ovr::kCPUPerformanceInfo>();
  for (int request = 0; request < 2; ++request) {
    // Comparing the text also catches a changed number format: as JSON values, 9 and 9.0 would be
    // equal.
    EXPECT_EQ(performance->GetData(""), ExpectedPerformance(GetParam()).dump());
    EXPECT_EQ(info->GetData(""), ExpectedInfo(GetParam()).dump());
  }
  sys::GroupAffinity after;
  sys::GetThreadAffinity(after);
  EXPECT_EQ(after, affinity);
}

// The machine's name becomes the test's name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Machines, OnShippedMachine, testing::ValuesIn(ShippedMachines()),
                         [](const auto& machine) { return machine.param; });

using Documents = ProviderFixture;

TEST_F(Documents, SchemasDescribeTheFields) {
  Boot(FourCores());
  const Json info = Json::parse(Make<Ovr::kCPUPerformanceInfo>()->GetSchema("", 1));
  EXPECT_EQ(info["required"], Json({"Core"}));
  EXPECT_EQ(info["additionalProperties"], false);
  const Json& core = info["properties"]["Core"];
  EXPECT_EQ(core["$id"], "#/root/Core/");
  EXPECT_EQ(core["required"], Json({"ThrottlingStatus", "Utilization", "Type"}));
  EXPECT_EQ(core["properties"]["Type"], Json::parse(R"({"title": "Type", "$id": "#/root/Core/Type", "units": "",
      "type": ["string", "null"], "description": "Core Type.", "default": 0.0, "examples": [0.0], "readOnly": true})"));

  const Json performance = Json::parse(Make<Ovr::kCPUPerformance>()->GetSchema("", 1));
  EXPECT_EQ(performance["required"], Json({"Core", "MaxNonTurboFrequency"}));
  EXPECT_EQ(performance["properties"]["MaxNonTurboFrequency"]["$id"], "#/root/MaxNonTurboFrequency");
}

TEST_F(Documents, UtilisationGoesByPositionAndNeverBeyondTheProcessors) {
  Boot(FourCores());
  const Provider info = Make<Ovr::kCPUPerformanceInfo>();
  const auto withRecords = [&](int64_t count) {
    std::vector<sys::CounterItem> items;
    // All records share one name, so only their position can tell the processors apart.
    for (int64_t i = 0; i < count; ++i) items.push_back({u"any", 10 + i});
    sim::Edit()->counters[{"Processor", "% Processor Time"}] = items;
    return Column(Get(info), "Utilization");
  };
  EXPECT_EQ(withRecords(7), Json({10, 11, 12, 13}));
  // The last record is not taken for a processor: of 10, 11 and 12, only the first two are used.
  // With no records at all, every processor is null.
  EXPECT_EQ(withRecords(3), Json({10, 11, nullptr, nullptr}));
  EXPECT_EQ(withRecords(0), Json({nullptr, nullptr, nullptr, nullptr}));
}

TEST_F(Documents, SoCPowerIsInMilliwatts) {
  constexpr uint64_t kJoule = 1 << 14;
  constexpr uint32_t kCoreEnergy = 0x639, kGraphicsEnergy = 0x641, kPlatformEnergy = 0x64D;
  Boot(FourCores());
  const Provider power = Make<Ovr::SoCPower>();
  Json document;
  // The first readings only set the starting points.
  for (uint64_t second = 1; second <= 3; ++second) {
    // Each step adds 3.25 joules, 53248 units, and the clock moves by one second, which makes 3.25
    // W or 3250 mW. Multiplying before dividing keeps the integer exact.
    sim::Edit()->registers.msr[kCoreEnergy] = second * kJoule * 13 / 4;
    sim::Edit()->registers.msr[kGraphicsEnergy] = second * kJoule * 3 / 2;
    sim::Edit()->registers.msr[kPlatformEnergy] = second * kJoule * 10;
    sim::AdvanceClock(1000);
    document = Get(power);
  }
  EXPECT_EQ(document, Json({{"IA", "3250.000000"}, {"IntegratedGfx", "1500.000000"}, {"PSys", "10000.000000"}}));

  // The IA and IntegratedGfx energy counters can still be read, but both figures need this
  // register too. PSys does not, and it keeps its value although its counter has not moved since
  // the last reading.
  sim::Edit()->registers.msr[0x610] = std::nullopt;
  sim::AdvanceClock(1000);
  EXPECT_EQ(Get(power), Json({{"IA", nullptr}, {"IntegratedGfx", nullptr}, {"PSys", "10000.000000"}}));

  // With this counter gone as well no figure is left, and the refresh throws where it gave nulls
  // before. The list of children still answers.
  sim::Edit()->registers.msr[kPlatformEnergy] = std::nullopt;
  sim::AdvanceClock(1000);
  EXPECT_THAT(
      [&] { Get(power); },
      testing::Throws<Ovr::OvrException>(testing::AllOf(
          testing::Property(&Ovr::OvrException::GetCode, 1),
          testing::Property(&Ovr::OvrException::what, testing::StrEq("\n Failure in capturing SoC Power Data")))));
  EXPECT_EQ(power->GetChildren(""), R"([{"IA":"null"},{"IntegratedGfx":"null"},{"PSys":"null"}])");
}

TEST_F(Documents, WithoutThePlatformPowerAndNpuFiguresAreNull) {
  Boot({});
  EXPECT_EQ(Make<Ovr::SoCPower>()->GetData(""), R"({"IA":null,"IntegratedGfx":null,"PSys":null})");
  // Without any NPU the array holds one element with null fields and is not empty.
  EXPECT_EQ(Get(Make<Ovr::NPUPerformanceStats>(), "NPU"), Json::array({Npu({}, {}, {}, {}, {}, {})}));
}

TEST_F(Documents, NpuFiguresShowOnlyWhatThisRefreshRead) {
  Boot(TwoNpus());
  const Provider npu = Make<Ovr::NPUPerformanceStats>();
  EXPECT_EQ(Get(npu, "NPU"), Json({Npu("First NPU", 11, 12, 1, 3, 5), Npu("Second NPU", 21, 22, 2, 4, 6)}));

  sim::Edit()->counters.erase({"GPU Adapter Memory", "Shared Usage"});
  // A lost counter shows differently by position: the first element keeps the field as null, while
  // the second has no such key. Neither may repeat the 3 or 4 of the refresh before.
  Json second = Npu("Second NPU", 21, 22, 2, {}, 6);
  second.erase("SharedMemoryUsage");
  EXPECT_EQ(Get(npu, "NPU"), Json({Npu("First NPU", 11, 12, 1, {}, 5), second}));

  sim::Edit()->counters.clear();
  // The second element disappears too, and the names are not remembered.
  EXPECT_EQ(Get(npu, "NPU"), Json::array({Npu({}, {}, {}, {}, {}, {})}));
}

TEST_F(Documents, ProvidersOfDifferentClassesShareTheCounterObject) {
  Boot(TwoNpus());
  const auto keepsItsAnswer = [](const Provider& provider) {
    const Json first = Get(provider);
    // The repeats make the two threads' refreshes likely to overlap, so that a value mixed up
    // between the providers would show.
    for (int request = 0; request < 100; ++request) ASSERT_EQ(Get(provider), first);
  };
  const Provider info = Make<Ovr::kCPUPerformanceInfo>();
  // `std::cref` hands over the provider itself, which `std::async` would otherwise try to copy.
  // The future's destructor waits for the thread, and as `other` is declared last, it does so
  // before `info` is destroyed.
  const auto other = std::async(std::launch::async, keepsItsAnswer, std::cref(info));
  keepsItsAnswer(Make<Ovr::NPUPerformanceStats>());
}

}  // namespace
