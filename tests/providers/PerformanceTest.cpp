#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "AllocationFaults.h"
#include "ProviderFixture.h"
#include "SampleTables.h"
#include "TempFolder.h"

namespace {

using Ovr::kCPUPerformance;
using sim::Call;

constexpr uint32_t kRawRead = 0x99984008;
constexpr uint32_t kDiscovery = 0x99984004;
constexpr uint32_t kEventSelector = 0x186;
constexpr uint32_t kPerformanceStatus = 0x198;

class Performance : public ProviderFixture {
 protected:
  static Json WithoutTelemetry(Json document) {
    for (Json& core : document["Core"]) {
      for (const auto& field : core.items()) {
        if (field.key() != "Frequency") field.value() = nullptr;
      }
    }
    return document;
  }

  // What a suspend does to the counters.
  static void ClearEventSelectors() {
    const sim::Edit machine;
    for (sim::Processor& processor : machine->processors) processor.registers.msr.erase(kEventSelector);
  }

  static bool IsCounting() { return sim::Edit()->processors[0].registers.msr[kEventSelector].value_or(0) != 0; }

  // The document of `processors` processors whose first `covered` ones are as in `document`. The others have only
  // their measured frequency.
  static Json Extended(Json document, size_t covered, size_t processors) {
    Json& cores = document["Core"];
    Json added = cores[0];
    for (auto& field : added.items()) field.value() = nullptr;
    cores.erase(cores.begin() + static_cast<ptrdiff_t>(covered), cores.end());
    while (cores.size() < processors) {
      added["Frequency"] = 2000 + 25 * cores.size();
      cores.push_back(added);
    }
    return document;
  }

  // A shipped machine with other cores, and its platform's decoder files changed by `decoder`, written to `folder`.
  static sim::Machine Variant(const TempFolder& folder, const std::string& name, const char* cores,
                              const std::function<std::string(const std::string&)>& decoder) {
    const std::filesystem::path dependencies = "driver/Dependencies";
    Json machine = Json::parse(std::ifstream(ShippedMachineFile(name)));
    if (cores != nullptr) machine["layout"]["cores"] = Json::parse(cores);
    for (const auto& file :
         std::filesystem::directory_iterator(ShippedMachineFile(name).parent_path() / dependencies)) {
      if (!file.path().stem().string().ends_with("_" + name)) continue;
      std::stringstream shipped;
      shipped << std::ifstream(file.path()).rdbuf();
      folder.Write(dependencies / file.path().filename(), decoder(shipped.str()));
    }
    return sim::LoadMachineFile(folder.Write("machine.json", machine.dump()));
  }
};

TEST_F(Performance, AnImplausibleMeasurementFallsBackToThePState) {
  // Believed: from a quarter of the minimum, 100 MHz, to the one-core turbo frequency, 5000 MHz.
  sim::Machine machine = sim::MakeMachine({.cores = {{.count = 6}}});
  const uint32_t measured[] = {5000, 5001, 100, 99, 0, 5001};
  for (size_t i = 0; i < std::size(measured); ++i) machine.processors[i].mhz = measured[i];
  machine.processors[3].registers.msr[kPerformanceStatus] = 0x700;
  machine.processors[5].registers.msr[kPerformanceStatus] = std::nullopt;
  Boot(machine);
  const Provider provider = Make<kCPUPerformance>();
  EXPECT_EQ(Column(Get(provider), "Frequency"), Json({5000, 1800, 100, 700, 1800, nullptr}));

  sim::Edit()->registers.msr[0x1AD] = std::nullopt;
  const Json document = Get(provider);
  EXPECT_EQ(document["MaxNonTurboFrequency"], nullptr);
  EXPECT_EQ(Column(document, "Frequency"), Json(std::vector<Json>(6)));
}

TEST_F(Performance, AFailedBatchIsReadNameByName) {
  Boot(Shipped("umy"));
  const Provider provider = Make<kCPUPerformance>();
  Get(provider);
  const size_t before = sim::RequestCount(kRawRead);
  Get(provider);
  EXPECT_EQ(sim::RequestCount(kRawRead), before + 1);
  sim::FailRequest(kRawRead, {.times = 1});
  EXPECT_EQ(Get(provider), ExpectedPerformance("umy"));
  EXPECT_EQ(sim::RequestCount(kRawRead), before + 1 + 1 + 7);

  sim::FailRequest(kRawRead);
  EXPECT_EQ(Get(provider), WithoutTelemetry(ExpectedPerformance("umy")));
}

TEST_F(Performance, AnExceptionFromTelemetryCostsOnlyItsFields) {
  // Acquiring asks for the device tree; reading opens the device, as nothing else does in a running provider.
  Boot(Shipped("hgs"));
  const Provider provider = Make<kCPUPerformance>();
  for (const Call call : {Call::GetDeviceIdList, Call::OpenDevice}) {
    sim::OnCall(call, [] { throw std::runtime_error("from below"); });
    EXPECT_EQ(Get(provider), WithoutTelemetry(ExpectedPerformance("hgs")));
    sim::OnCall(call, {});
    EXPECT_EQ(Get(provider), ExpectedPerformance("hgs"));
  }
}

TEST_F(Performance, AMapBuiltWithoutItsTelemetryIsBuiltAgain) {
  Boot(Shipped("fej"));
  const Provider provider = Make<kCPUPerformance>();
  sim::FailRequest(kRawRead);
  EXPECT_EQ(Get(provider), WithoutTelemetry(ExpectedPerformance("fej")));
  sim::ClearFaults();
  // A rebuild that fails midway is tried again. On this platform the rebuild reads the cores' frequencies from the
  // telemetry, by the first raw read of the refresh, once it has mapped the performance cores. Armed at that answer,
  // the fault takes the next block of one node of the frequencies' map: a colour, three links, and a name with its
  // frequency. The map is the provider's own; a failure in the telemetry library would not come out of the refresh.
  static constexpr size_t kFrequencyNodeBytes = 4 * sizeof(void*) + sizeof(Ovr::CoreFrequencies::value_type);
  bool armed = false;
  sim::OnAnswer([&armed](uint32_t code, std::span<uint8_t> /*output*/, uint32_t& /*returned*/) {
    if (code == kRawRead && !std::exchange(armed, true)) FailAllocations({.bytes = kFrequencyNodeBytes});
  });
  EXPECT_THROW(Get(provider), std::bad_alloc);
  sim::OnAnswer({});
  EXPECT_EQ(FailedAllocations(), 1U);
  ClearAllocationFaults();
  EXPECT_EQ(Get(provider), ExpectedPerformance("fej"));
}

TEST_F(Performance, WithoutMemoryForTheCaptureTheFrequenciesAreNull) {
  constexpr size_t kProcessors = 37;
  Boot(sim::MakeMachine({.cores = {{.count = kProcessors}}}));
  const Provider provider = Make<kCPUPerformance>();
  Json expected = Get(provider);
  ASSERT_EQ(Column(expected, "Frequency").size(), kProcessors);
  ASSERT_NE(expected["Core"][0]["Frequency"], nullptr);
  for (Json& core : expected["Core"]) core["Frequency"] = nullptr;

  // Without telemetry, the first driver request of a refresh is the capture's read of the turbo ratio limits. Armed
  // there, the fault takes the next block of one 32-bit number for each processor: one of the capture's own.
  sim::OnCall(Call::ControlDevice, [] {
    sim::OnCall(Call::ControlDevice, {});
    FailAllocations({.bytes = kProcessors * sizeof(uint32_t)});
  });
  EXPECT_EQ(Get(provider), expected);
  EXPECT_EQ(FailedAllocations(), 1U);
  ClearAllocationFaults();
}

TEST_F(Performance, AProcessorThatTheTelemetryDoesNotCoverHasOnlyItsFrequency) {
  const auto unchanged = [](const std::string& decoder) { return decoder; };
  const struct {
    const char* machine;
    const char* cores;  // those of the shipped machine when null
    std::function<std::string(const std::string&)> decoder;
    Json expected;
  } cases[] = {
      // A decoder file that cannot be used leaves the map with the performance cores alone.
      {"fej", nullptr, [](const std::string&) { return std::string(); }, WithoutTelemetry(ExpectedPerformance("fej"))},
      // The efficient core's frequency samples are numbered "IaPe Ccp0" and on: the telemetry has no core 4 for it.
      {"fej", R"([{"count": 4, "type": "Core"}, {"count": 1, "type": "Nimbo"}])",
       [](const std::string& decoder) { return std::regex_replace(decoder, std::regex("IaPe_"), "IaPe Ccp"); },
       Extended(ExpectedPerformance("fej"), 4, 5)},
      // One group of efficient cores has telemetry, and it takes the first four.
      {"umy", R"([{"count": 2, "type": "Core"}, {"count": 6, "type": "Nimbo", "low_power": true}])", unchanged,
       Extended(ExpectedPerformance("umy"), 6, 8)},
  };
  for (const auto& test : cases) {
    const TempFolder folder;
    Boot(Variant(folder, test.machine, test.cores, test.decoder));
    EXPECT_EQ(Get(Make<kCPUPerformance>()), test.expected) << test.machine << ' ' << test.expected["Core"].size();
  }
}

TEST_F(Performance, ObjectsShareOneStartAndTheLastOneStops) {
  Boot(Shipped("umy"));
  Provider first = Make<kCPUPerformance>();
  Provider second = Make<kCPUPerformance>();
  const size_t platformHandles = sim::OpenHandles();
  EXPECT_EQ(sim::RequestCount(kDiscovery), 0U);
  EXPECT_FALSE(IsCounting());

  Get(first);
  EXPECT_EQ(Get(second), ExpectedPerformance("umy"));
  EXPECT_EQ(sim::RequestCount(kDiscovery), 1U);
  first.reset();
  EXPECT_EQ(Get(second), ExpectedPerformance("umy"));
  EXPECT_EQ(sim::CallCount(Call::StartWindowThread), 1U);

  second.reset();
  EXPECT_FALSE(IsCounting());
  EXPECT_EQ(sim::OpenHandles(), platformHandles);
  EXPECT_EQ(Get(Make<kCPUPerformance>()), ExpectedPerformance("umy"));
}

TEST_F(Performance, WithoutItsWindowSamplingIsUndoneAndTriedAgain) {
  Boot(Shipped("desktop"));
  const Provider provider = Make<kCPUPerformance>();
  sim::Fail(Call::CreateHiddenWindow, {.times = 1});
  EXPECT_EQ(Column(Get(provider), "Frequency"), Json(std::vector<Json>(8)));
  EXPECT_FALSE(IsCounting());
  EXPECT_EQ(Get(provider), ExpectedPerformance("desktop"));
}

TEST_F(Performance, AResumeProgramsTheCountersAgain) {
  Boot(Shipped("desktop"));
  const Provider provider = Make<kCPUPerformance>();
  Get(provider);
  ClearEventSelectors();
  EXPECT_EQ(Get(provider, "Core.1.Frequency"), 1800);
  ASSERT_TRUE(Resume());
  EXPECT_EQ(Get(provider), ExpectedPerformance("desktop"));
}

TEST_F(Performance, AfterAFailedRestartThereIsStillOneUserAndOneRegistration) {
  Boot(Shipped("desktop"));
  const Provider provider = Make<kCPUPerformance>();
  Get(provider);
  // A restart looks for the timer port: in the firmware table, and failing that in PCI space.
  sim::Fail(Call::ReadFirmwareTable);
  sim::Fail(Call::ReadPciConfiguration);
  ASSERT_TRUE(Resume());
  EXPECT_FALSE(IsCounting());
  sim::ClearFaults();

  const auto tableReadsOf = [](const std::function<void()>& action) {
    const size_t before = sim::CallCount(Call::ReadFirmwareTable);
    action();
    return sim::CallCount(Call::ReadFirmwareTable) - before;
  };
  const size_t perStart = tableReadsOf([&] { EXPECT_EQ(Get(provider), ExpectedPerformance("desktop")); });
  EXPECT_GT(perStart, 0U);
  EXPECT_EQ(tableReadsOf([] { Resume(); }), perStart);
  // A second user would keep the driver open, which the fixture finds.
}

TEST_F(Performance, AResumeGivesUpWhenAStopHasBegun) {
  Boot(Shipped("umy"));
  Provider provider = Make<kCPUPerformance>();
  sim::Edit()->telemetry.currentDriver = false;
  sim::Edit()->telemetry.legacyDriver = true;
  sim::Edit()->services[u"CorvaneJHRX"].state = sys::ServiceState::Running;
  Get(provider);

  // Releasing the legacy driver's section happens under the lock, just before the stop. Hold the destruction there
  // until the callback is waiting for that lock.
  std::future<bool> resume;
  sim::OnCall(Call::UnmapSection, [&] {
    sim::OnCall(Call::UnmapSection, {});
    const size_t waits = sim::CallCount(Call::WaitForOtherThread);
    resume = std::async(std::launch::async, Resume);
    while (sim::CallCount(Call::WaitForOtherThread) == waits) std::this_thread::yield();
  });
  provider.reset();
  ASSERT_TRUE(resume.valid());
  resume.wait();
  EXPECT_FALSE(IsCounting());
}

TEST_F(Performance, UnloadingEndsTheWindowThreadAndLeavesTheCounters) {
  Boot(Shipped("desktop"));
  const Provider provider = Make<kCPUPerformance>();
  Get(provider);
  kCPUPerformance::OnModuleUnload();
  EXPECT_FALSE(Resume());
  EXPECT_TRUE(IsCounting());
}

}  // namespace
