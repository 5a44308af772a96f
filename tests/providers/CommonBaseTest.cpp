/*
 * These tests boot a simulated machine, start the shared base through `Probe` or a provider, and
 * check what the start recorded: the type of each core, the processor lists and the platform's
 * name. That state is static, so it is read through the class and stays after the object that
 * started it is gone. A start that finds it in place does nothing more, which is why a test that
 * needs another start boots again first. Hooks and faults on the simulated calls stop a start or a
 * refresh at a chosen point.
 */
#include <future>
#include <thread>

#include "AllocationFaults.h"
#include "ProviderFixture.h"

namespace {

using Ovr::CoreTypeEntry;
using sim::Call;
using testing::ElementsAre;
using testing::Pair;

// Shows what the base keeps for the providers.
class Probe : public Ovr::TorvikBase {
 public:
  explicit Probe(Ovr::IFramework* host) : TorvikBase(host, {}, "{}") {}
  using TorvikBase::IsInitialised;
  using TorvikBase::LogicalProcessorCount;
  using TorvikBase::Platform;
};

class CommonBase : public ProviderFixture {
 protected:
  // The caller may drop the result at once: `Platform` and `IsInitialised` keep answering without
  // an object.
  std::unique_ptr<Probe> Start() { return std::make_unique<Probe>(&m_Host); }

  // Six processors: 0 to 3 are the threads of two performance cores, 4 and 5 are efficient cores
  // with one thread each.
  static sim::Machine Hybrid() {
    return sim::MakeMachine({.cores = {{2, 2, sim::kPerformanceCore}, {2, 1, sim::kEfficientCore}}});
  }

  // Runs `work` on a thread that gets stuck in `call`, as if killed there, and then announces the exit.
  static void ExitWhileStuckIn(Call call, const std::function<void()>& work) {
    // The exit is announced between the two promises, while the thread is still inside `call`. An
    // exit that waited for that thread would never return, because only `exited` lets it go, so
    // the test would hang. The join comes before the promises go out of scope, as the thread
    // refers to them.
    std::promise<void> stuck;
    std::promise<void> exited;
    sim::OnCall(call, [&] {
      // Removed first, so that a later call of the same kind passes through. A second `set_value`
      // on the promise would throw.
      sim::OnCall(call, {});
      stuck.set_value();
      exited.get_future().wait();
    });
    std::thread thread(work);
    stuck.get_future().wait();
    Ovr::TorvikBase::OnProcessExit();
    exited.set_value();
    thread.join();
  }
};

TEST_F(CommonBase, PairsSecondThreadsWithPerformanceCores) {
  Boot(sim::MakeMachine({.cores = {{1, 2, sim::kPerformanceCore},
                                   {2, 1, sim::kEfficientCore},
                                   {1, 2, sim::kPerformanceCore},
                                   {1, 1, sim::kPerformanceCore}}}));
  Start();
  // Processors are numbered core by core, so a single-threaded core shifts those after it: the
  // efficient cores take 2 and 3, and the third performance core has only 6.
  EXPECT_THAT(Probe::Platform().CoreTypeMap,
              ElementsAre(Pair(0, CoreTypeEntry{"Core", {0, 1}}), Pair(1, CoreTypeEntry{"Nimbo", {2}}),
                          Pair(2, CoreTypeEntry{"Nimbo", {3}}), Pair(3, CoreTypeEntry{"Core", {4, 5}}),
                          Pair(4, CoreTypeEntry{"Core", {6}})));
  EXPECT_THAT(Probe::Platform().CoreCpuList, ElementsAre(0, 1, 4, 5, 6));
  EXPECT_THAT(Probe::Platform().NimboCpuList, ElementsAre(2, 3));
}

TEST_F(CommonBase, ASecondThreadStaysWithItsOwnCore) {
  // The second core has one thread, so the second threads do not line up with the cores that have them.
  Boot(sim::MakeMachine({.cores = {{1, 2, sim::kPerformanceCore},
                                   {1, 1, sim::kPerformanceCore},
                                   {1, 1, sim::kEfficientCore},
                                   {1, 2, sim::kPerformanceCore}}}));
  Start();
  // The second threads are 1 and 5. Dealt out to the performance cores in order, 5 would land on
  // core 1, which has only processor 2, and not on core 3.
  EXPECT_THAT(Probe::Platform().CoreTypeMap,
              ElementsAre(Pair(0, CoreTypeEntry{"Core", {0, 1}}), Pair(1, CoreTypeEntry{"Core", {2}}),
                          Pair(2, CoreTypeEntry{"Nimbo", {3}}), Pair(3, CoreTypeEntry{"Core", {4, 5}})));
  EXPECT_THAT(Probe::Platform().CoreCpuList, ElementsAre(0, 1, 2, 4, 5));
}

// Only where the C library's calloc, which gives the records their block, can be made to fail.
#ifndef _WIN32
TEST_F(CommonBase, WithoutCoreTypeRecordsOnlyTheTypesAreLost) {
  // Five cores with two threads and three with one: 5 * 2 + 3.
  constexpr size_t kProcessors = 13;
  const sim::Machine machine =
      sim::MakeMachine({.cores = {{5, 2, sim::kPerformanceCore}, {3, 1, sim::kEfficientCore}}});
  Boot(machine);
  // The expected document comes from a run without faults, so that after the edit below the types
  // are the only difference allowed.
  Json expected = Get(Make<Ovr::kCPUPerformanceInfo>());
  ASSERT_EQ(Column(expected, "Type"), Json({"Core", "Core", "Core", "Core", "Core", "Core", "Core", "Core", "Core",
                                            "Core", "Nimbo", "Nimbo", "Nimbo"}));
  // Each core keeps its entry, with both of its threads, but without a type.
  for (Json& core : expected["Core"]) core["Type"] = "";

  // The base is already started by now, and a start that finds it so makes no driver requests for
  // the hook to catch.
  Boot(machine);
  // The start asks for the records, a pointer for each processor, once the topology library is up, which has taken its
  // own such array by then. Armed at the next driver request, the hybrid check's, the fault hits the start's.
  const auto details = std::make_unique<ProcDetails>();
  bool armed = false;
  sim::OnCall(Call::ControlDevice, [&] {
    // An answer from the topology library shows that it is up. Before that the hook lets requests
    // pass, and after arming once it stays quiet, so that exactly one allocation fails.
    if (armed || LibTopologygetProcDetails(details.get()) != STATUS_SUCCESS) return;
    armed = true;
    FailAllocations({.bytes = kProcessors * sizeof(CoreTypeStruct*), .allocator = Allocator::Calloc});
  });
  const auto probe = Start();
  sim::OnCall(Call::ControlDevice, {});
  EXPECT_EQ(FailedAllocations(), 1U);
  ClearAllocationFaults();
  EXPECT_TRUE(probe->IsInitialised());
  EXPECT_EQ(Probe::LogicalProcessorCount(), kProcessors);
  // One entry for each of the 5 + 3 cores. The two processor lists are sorted by type, so without
  // types they stay empty.
  EXPECT_EQ(Probe::Platform().CoreTypeMap.size(), 8U);
  EXPECT_THAT(Probe::Platform().CoreCpuList, ElementsAre());
  EXPECT_THAT(Probe::Platform().NimboCpuList, ElementsAre());
  EXPECT_EQ(Get(Make<Ovr::kCPUPerformanceInfo>()), expected);
}
#endif

TEST_F(CommonBase, TypesEveryPackageAndProcessor255) {
  // 255 is a second thread on the first machine and a first thread on the other.
  for (const uint32_t performanceCores : {130U, 100U}) {
    Boot(sim::MakeMachine(
        {.cores = {{performanceCores, 2, sim::kPerformanceCore, 0}, {70, 1, sim::kEfficientCore, 1}}}));
    // With 130 performance cores, processors 0 to 259 are their threads, and 255 is the second one
    // of core 127. With 100, the efficient cores of the second package begin at 200, and 255 is
    // one of them.
    std::vector<std::string> types(2 * performanceCores, "Core");
    types.resize(types.size() + 70, "Nimbo");
    EXPECT_EQ(Column(Get(Make<Ovr::kCPUPerformanceInfo>()), "Type"), Json(types));
  }
}

TEST_F(CommonBase, NamesThePlatformByItsSignature) {
  // The signatures under the empty name are close neighbours of known ones, such as 0xB06B between
  // 0xB06A and 0xB06C, and must not be taken for them.
  const std::map<std::string, std::vector<uint32_t>> signatures = {{"YWK", {0x9067, 0x906A, 0xB06E, 0xB06F}},
                                                                   {"KVD", {0xB067, 0xB06A}},
                                                                   {"QZN", {0xA06A, 0xA06C}},
                                                                   {"ZOB", {0xB065, 0xC065, 0xC066, 0xC06A}},
                                                                   {"HGS", {0xB06C, 0xB06D}},
                                                                   {"FEJ", {0xC06C}},
                                                                   {"SIQ", {0x300F1, 0x300F3}},
                                                                   {"UMY", {0xD065}},
                                                                   {"", {0xB06B, 0x300F2}}};
  for (const auto& [name, list] : signatures) {
    for (const uint32_t signature : list) {
      // The list leaves out the lowest four bits, the stepping: 0x9067 becomes 0x90675. The name
      // has to come out the same with a stepping present.
      Boot(sim::MakeMachine({.cores = {{}}, .signature = signature << 4 | 5}));
      Start();
      EXPECT_EQ(Probe::Platform().PlatformCodeName, name) << std::hex << signature;
    }
  }
}

TEST_F(CommonBase, StartsOnceAndOutlivesItsProviders) {
  Boot(Hybrid());
  Start();
  // Both objects made here are destroyed at once, so the second start finds only the static state.
  // An unchanged count shows that it did not go to the driver again.
  const size_t requests = sim::CallCount(Call::ControlDevice);
  Start();
  EXPECT_TRUE(Probe::IsInitialised());
  EXPECT_EQ(sim::CallCount(Call::ControlDevice), requests);
  Ovr::TorvikBase::ReleaseSharedState();
  EXPECT_FALSE(Probe::IsInitialised());
  // Releasing the state leaves the driver's service running.
  EXPECT_EQ(sim::Edit()->services.at(u"WVX-Driver").state, sys::ServiceState::Running);
}

TEST_F(CommonBase, AFailedStartIsUndoneAndTriedAgain) {
  for (const Call call :
       {Call::OpenDevice, Call::SetThreadAffinity, Call::ReadPciConfiguration, Call::OpenCounterQuery}) {
    Boot(Hybrid());
    // The fault lasts until it is cleared, so both providers are made, and asked, without a
    // working base. They answer with empty documents and do not throw.
    sim::Fail(call);
    const Provider info = Make<Ovr::kCPUPerformanceInfo>();
    const Provider performance = Make<Ovr::kCPUPerformance>();
    EXPECT_EQ(info->GetChildren(""), R"([{"Core":"null"}])");
    EXPECT_EQ(info->GetData(""), R"({"Core":[]})");
    EXPECT_EQ(performance->GetData(""), R"({"Core":[],"MaxNonTurboFrequency":null})");
    EXPECT_EQ(sim::OpenHandles(), 0U);

    sim::ClearFaults();
    Start();
    EXPECT_THAT(Probe::Platform().CoreCpuList, ElementsAre(0, 1, 2, 3));
    // These providers were made while the start failed, and they recover without being made again.
    EXPECT_EQ(Get(info)["Core"].size(), 6U);
    // Processor i measures 2000 + 25 * i, so the last of the six gives 2125.
    EXPECT_EQ(Column(Get(performance), "Frequency"), Json({2000, 2025, 2050, 2075, 2100, 2125}));
  }
}

TEST_F(CommonBase, TheLargestMachineStartsAndALargerOneIsRefused) {
  for (const uint32_t processors : {2047U, 2048U}) {
    Boot(sim::MakeMachine({.cores = {{.count = processors}}}));
    const Json utilization = Column(Get(Make<Ovr::kCPUPerformanceInfo>()), "Utilization");
    ASSERT_EQ(utilization.size(), processors == 2047 ? 2047U : 0U);
    // The last processor is 2046, and 3 + 4 * 2046 = 8187 leaves 87. The check for an empty column
    // comes first because a refused machine has no last element.
    EXPECT_TRUE(utilization.empty() || utilization.back() == (3 + 4 * 2046) % 100);
  }
}

TEST_F(CommonBase, CapturesSystemCounters) {
  sim::Machine machine = Hybrid();
  machine.counters[{"Disk", "Queue"}] = {{u"first", 7}, {u"second", 9}};
  machine.counters[{"Memory", "Pages"}] = {{u"", 42}};
  Boot(machine);
  const auto probe = Start();
  Json document;
  std::string metric = "metric";
  // A named instance goes into the document under its name. The wildcard calls leave the document
  // alone, and the last one that succeeds puts 42 into `metric`. The three failing calls change
  // neither.
  EXPECT_TRUE(probe->CapturePerfCounters("System", {"second", "Disk", "Queue"}, document, metric));
  EXPECT_TRUE(probe->CapturePerfCounters("System", {"*", "Disk", "Queue"}, document, metric));
  EXPECT_TRUE(probe->CapturePerfCounters("System", {"*", "Memory", "Pages"}, document, metric));
  EXPECT_FALSE(probe->CapturePerfCounters("System", {"*", "Disk", "Missing"}, document, metric));
  EXPECT_FALSE(probe->CapturePerfCounters("Disk", {"first", "Disk", "Queue"}, document, metric));
  EXPECT_FALSE(probe->CapturePerfCounters("VPU", {"*", "Disk", "Queue"}, document, metric));
  EXPECT_EQ(document.dump(), R"({"second":9.0})");
  EXPECT_EQ(metric, "42");
}

TEST_F(CommonBase, TheExitDoesNotWaitForAStartUnderWay) {
  Boot(Hybrid());
  ExitWhileStuckIn(Call::OpenDevice, [this] { Start(); });
}

TEST_F(CommonBase, TheExitLeavesALockedCounterAloneAndReleasesTheRest) {
  Boot(Hybrid());
  const Provider info = Make<Ovr::kCPUPerformanceInfo>();
  // The provider is made beforehand, so the base is fully started and the thread stops inside a
  // counter read, not inside the start.
  ExitWhileStuckIn(Call::GetCounterArray, [&] { Get(info); });
  EXPECT_EQ(sim::SharedCount(u"Global\\WVXDAPISharedMemory"), std::nullopt);
  // The query is still in use by the stuck thread, so the exit must not close it, while the shared
  // memory is let go.
  EXPECT_EQ(sim::CallCount(Call::CloseCounterQuery), 0U);
  // The counter's handles go with the process.
  sim::Boot({});
}

}  // namespace
