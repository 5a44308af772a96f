#include <memory>
#include <string>
#include <vector>

#include "OsMemory.h"
#include "PlatformTest.h"
#include "TopologyLib.h"

namespace {

using sim::TopologyLeaf;
using testing::ElementsAre;

template <class List>
std::vector<uint32_t> Front(const List& list, size_t count) {
  return {list.begin(), list.begin() + count};
}

class Topology : public testing::Test {
 protected:
  ~Topology() override {
    LibTopologyTerminate();
    ExpectNothingLeft();
  }

  // Also checks that the thread ends where it began.
  Status_t Start(sim::Machine machine) {
    LibTopologyTerminate();
    BootMachine(std::move(machine));
    const sys::GroupAffinity home = {.mask = 0b110};
    EXPECT_EQ(sys::SetThreadAffinity(home), sys::kOk);
    const Status_t status = LibTopologyInit();
    EXPECT_EQ(ThreadAffinity(), home);
    return status == STATUS_SUCCESS ? LibTopologygetProcDetails(&m_Details) : status;
  }

  [[nodiscard]] std::vector<uint32_t> Counts() const {
    return {m_Details.logicalProcessorCount, m_Details.physicalCoreCount, m_Details.packageCount};
  }

  // The fixture is on the heap.
  ProcDetails m_Details = {};
};

TEST_F(Topology, EveryKindOfLeafGivesTheSamePicture) {
  for (const TopologyLeaf leaf : {TopologyLeaf::Legacy, TopologyLeaf::ExtendedB, TopologyLeaf::Extended1F}) {
    SCOPED_TRACE(static_cast<int>(leaf));
    ASSERT_OK(Start(sim::MakeMachine({.cores = {{.count = 3, .threads = 2}, {.count = 2, .threads = 2, .package = 1}},
                                      .topology = leaf,
                                      .groupSize = 4})));
    EXPECT_THAT(Counts(), ElementsAre(10, 5, 2));
    EXPECT_THAT(Front(m_Details.firstThreadList, 6), ElementsAre(0, 2, 4, 6, 8, 255));
    EXPECT_THAT(Front(m_Details.secondThreadList, 6), ElementsAre(1, 3, 5, 7, 9, 255));
    const ProcTopologyRecord& last = m_Details.processors[9];
    EXPECT_THAT((std::vector{last.logicalProcessor, last.packageId, last.coreId, last.smtId, last.apicId}),
                ElementsAre(9, 1, 1, 1, 0b1'01'1));
  }
}

TEST_F(Topology, TheServerRecordDoesNotDependOnTheOrderOfTheSystemsRecords) {
  for (const bool coresFirst : {false, true}) {
    sim::Machine machine = sim::MakeMachine(
        {.cores = {{.count = 3, .threads = 2}, {.count = 2, .threads = 2, .package = 1}}, .groupSize = 4});
    machine.coreRecordsFirst = coresFirst;
    ASSERT_OK(Start(machine));
    EXPECT_THAT(Front(m_Details.server.coresPerPackage, 3), ElementsAre(3, 2, 0));
    EXPECT_THAT(Front(m_Details.server.logicalProcessorsPerPackage, 3), ElementsAre(6, 4, 0));
    EXPECT_EQ(m_Details.server.logicalProcessorsPerCore, 2U);
    EXPECT_EQ(m_Details.server.activeProcessorCount, 0U);

    const ServerProcInfo& server = m_Details.serverRecord->server;
    EXPECT_THAT((std::vector{server.activeProcessorCount, server.activeGroupCount, server.numaNodeCount}),
                ElementsAre(10, 3, 2));
    EXPECT_THAT(Front(server.activeProcessorsPerGroup, 3), ElementsAre(4, 4, 2));
    const ProcTopologyRecord& last = server.processors[9];
    EXPECT_THAT((std::vector{last.packageId, last.coreId, last.apicId, last.indexInPackage, last.processorNumber,
                             last.group, last.stepping}),
                ElementsAre(1, 1, 0b1'01'1, 3, 9, 2, 1));
  }
}

TEST_F(Topology, ThreadsOfOneCoreNeedNotBeNeighbours) {
  sim::Machine machine = sim::MakeMachine({.cores = {{.count = 2, .threads = 2}}});
  std::swap(machine.processors[1], machine.processors[2]);
  ASSERT_OK(Start(machine));
  EXPECT_THAT(Front(m_Details.firstThreadList, 3), ElementsAre(0, 1, 255));
  EXPECT_THAT(Front(m_Details.secondThreadList, 3), ElementsAre(2, 3, 255));
}

TEST_F(Topology, WithoutMultithreadingEveryProcessorIsAPackageAndInBothLists) {
  sim::Machine machine = sim::MakeMachine({.cores = {{.count = 3}}, .topology = TopologyLeaf::Legacy});
  for (sim::Processor& processor : machine.processors) processor.registers.cpuid[{1, 0}]->at(3) = 0;
  ASSERT_OK(Start(machine));
  EXPECT_THAT(Counts(), ElementsAre(3, 3, 3));
  EXPECT_THAT(Front(m_Details.firstThreadList, 4), ElementsAre(0, 1, 2, 255));
  EXPECT_THAT(Front(m_Details.secondThreadList, 4), ElementsAre(0, 1, 2, 255));
  EXPECT_EQ(SecondThreads(m_Details).size(), 3U);
}

TEST_F(Topology, HigherDomainsAreNumberedWithinThePackage) {
  // Thread, core, module and die; the fourth subleaf has no type and widens the module by one bit.
  const std::pair<uint32_t, uint32_t> typesAndShifts[] = {{1, 1}, {2, 2}, {3, 3}, {0, 4}, {5, 6}};
  const uint32_t apicIds[] = {0, 1, 0b10'11'01'1'0};
  sim::Machine machine = PlainMachine(3);
  for (uint32_t processor = 0; processor < 3; ++processor) {
    uint32_t subleaf = 0;
    for (const auto& [type, shift] : typesAndShifts) {
      machine.processors[processor].registers.cpuid[{0x1F, subleaf++}] = Words{shift, 1, type << 8, apicIds[processor]};
    }
  }
  ASSERT_OK(Start(machine));
  EXPECT_THAT(Counts(), ElementsAre(3, 2, 2));
  const ProcTopologyRecord& record = m_Details.processors[2];
  EXPECT_THAT((std::vector{record.packageId, record.coreId, record.moduleId, record.tileId, record.dieId}),
              ElementsAre(0b10, 0b11'01'1, 0b11'01, 0b11, 0));
}

TEST_F(Topology, AnEmptyNewerLeafGivesWayToTheOlderOne) {
  // Too many for the eight bits of the legacy identifier.
  sim::Machine machine = sim::MakeMachine({.cores = {{.count = 150, .threads = 2}}});
  for (sim::Processor& processor : machine.processors) processor.registers.cpuid[{0x1F, 0}] = Words{};
  ASSERT_OK(Start(machine));
  EXPECT_THAT(Counts(), ElementsAre(300, 150, 1));
  EXPECT_EQ(SecondThreads(m_Details).size(), 150U);
  EXPECT_EQ(SecondThreads(m_Details)[127], 255);
  EXPECT_EQ(SecondThreads(m_Details).back(), 299);
}

TEST_F(Topology, LeavesThatMakeNoSenseAreRefused) {
  sim::Machine noThreadDomain = PlainMachine();
  noThreadDomain.processors[0].registers.cpuid[{0x1F, 0}] = Words{1, 1, 2 << 8, 0};
  EXPECT_EQ(Start(noThreadDomain), STATUS_FAILURE);

  BootMachine(PlainMachine());
  sim::OnAnswer([](uint32_t, std::span<uint8_t> packet, uint32_t&) { packet[24] = 1; });  // EBX: subleaves never end
  EXPECT_EQ(LibTopologyInit(), STATUS_FAILURE);
}

TEST_F(Topology, TheLargestMachineStartsAndALargerOneIsRefused) {
  ASSERT_OK(Start(PlainMachine(2047)));
  EXPECT_THAT(Counts(), ElementsAre(2047, 2047, 1));
  EXPECT_EQ(FirstThreads(m_Details).size(), 2047U);
  EXPECT_EQ(FirstThreads(m_Details).back(), 2046);
  EXPECT_EQ(m_Details.secondThreadList[2047], 255);
  EXPECT_EQ(Start(PlainMachine(2048)), STATUS_FAILURE);
  ExpectNothingLeft();
}

TEST_F(Topology, PackagesBeyondTheArraysAreOnlyCounted) {
  sim::Layout layout;
  for (uint32_t package = 0; package < 40; ++package) layout.cores.push_back({.count = 2, .package = package});
  ASSERT_OK(Start(sim::MakeMachine(layout)));
  EXPECT_THAT(Counts(), ElementsAre(80, 80, 40));
  EXPECT_THAT(m_Details.server.coresPerPackage, testing::Each(2));
}

TEST_F(Topology, APlainProcessorCountsItsUsersAndHasNoCoreTypes) {
  m_Details.packageCount = 77;
  EXPECT_EQ(LibTopologygetProcDetails(&m_Details), STATUS_FAILURE);
  EXPECT_EQ(m_Details.packageCount, 77);
  ASSERT_OK(Start(PlainMachine()));
  const size_t requests = sim::RequestCount(kCpuidRequest);
  EXPECT_OK(LibTopologyInit());
  EXPECT_EQ(sim::RequestCount(kCpuidRequest), requests);
  EXPECT_OK(LibTopologyTerminate());

  CoreTypeStruct** types = nullptr;
  uint32_t count = 9;
  uint32_t hybrid = 9;
  EXPECT_OK(GetHeteroCoreTypes(&types, &count));
  EXPECT_OK(IsHybridProcessor(&hybrid));
  EXPECT_EQ(types, nullptr);
  EXPECT_THAT((std::vector{count, hybrid, m_Details.otherCoreCount}), testing::Each(0));
  EXPECT_OK(LibTopologyTerminate());
  EXPECT_EQ(LibTopologyTerminate(), STATUS_FAILURE);
}

TEST_F(Topology, HybridCoresAreNamedAndSorted) {
  ASSERT_OK(Start(sim::MakeMachine({.cores = {{.threads = 2, .type = 0x40},
                                              {.count = 2, .type = 0x20},
                                              {.type = 0x30},
                                              {.type = 0x20, .lowPower = true},
                                              {.type = 0x10},
                                              {.type = 0x55}}})));
  CoreTypeStruct** types = nullptr;
  uint32_t count = 0;
  ASSERT_OK(GetHeteroCoreTypes(&types, &count));
  const OsBlock<CoreTypeStruct*> owner(types);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    names.emplace_back(types[i]->name);
    EXPECT_EQ(types[i]->logicalProcessor, i);
    EXPECT_EQ(types[i]->nativeModelId, 1U);
  }
  EXPECT_THAT(names, ElementsAre("Core", "Core", "Nimbo", "Nimbo", "Fennic", "Nimbo", "Skellan", "None"));
  EXPECT_THAT(Front(m_Details.efficientCoreList, m_Details.efficientCoreCount), ElementsAre(2, 3, 5));
  EXPECT_THAT(Front(m_Details.otherCoreList, m_Details.otherCoreCount), ElementsAre(0, 1, 4, 6, 7));
  EXPECT_THAT(Front(m_Details.lowPowerEfficientList, m_Details.lowPowerEfficientCount), ElementsAre(5));
  EXPECT_THAT(Front(m_Details.highPowerEfficientList, m_Details.highPowerEfficientCount), ElementsAre(2, 3));
  EXPECT_EQ(m_Details.kind[5], EfficientKind::LowPower);
  EXPECT_STREQ(m_Details.kindName[5], "LP-E");
  EXPECT_STREQ(m_Details.kindName[2], "HP-E");
  EXPECT_STREQ(m_Details.kindName[4], "");
}

}  // namespace
