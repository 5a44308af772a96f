// system/windows/ on the simulated machine, for what Wine does not have.
#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <thread>

#include "Program.h"
#include "Redirection.h"
#include "Simulator.h"
#include "TestModule.h"

namespace {

using namespace std::string_literals;
using sys::kOk;
using testing::ElementsAre;

constexpr sys::Guid kTelemetryClass = {0x3DFB2563, 0x5C44, 0x4C59, {0x8D, 0x80, 0xBA, 0xEA, 0x7D, 0x06, 0xE6, 0xB8}};
constexpr const char16_t* kDriverFile = uR"(C:\Windows\System32\drivers\WVX-Driver.sys)";

// Loads the test module and points its imports at a simulated machine, so that calls through `dll`
// run the module's code for Windows against what sim::Edit() sets up. Each test gets a newly
// booted machine.
class Redirected : public testing::Test {
 protected:
  Redirected() {
    // Two packages of 40 processors, the second across both groups.
    sim::Machine machine =
        sim::MakeMachine({.cores = {{.count = 20, .threads = 2}, {.count = 20, .threads = 2, .package = 1}}});
    // These two interfaces are what makes the interface list hold two paths.
    machine.telemetry = {.currentDriver = true, .deviceInterfaces = 2, .installPath = "D:\\Driver"};
    sim::Boot(machine);
    host::RedirectImports(module);
  }

  // Runs after each test's body, so a test has to close every simulated handle that it opens. One
  // left open, or used after its close, fails the test here.
  ~Redirected() override {
    EXPECT_EQ(sim::OpenHandles(), 0u);
    EXPECT_EQ(sim::StaleHandleUses(), 0u);
  }

  // Asks for the size, then tries a buffer one character too short, then one that fits exactly.
  // The '#' filling differs from the terminators, so a place that was not written cannot pass for
  // one.
  std::u16string InterfaceList() {
    uint32_t size = 0;
    EXPECT_EQ(dll.GetDeviceInterfaceListSize(kTelemetryClass, size), kOk);
    std::u16string list(size, u'#');
    EXPECT_EQ(dll.GetDeviceInterfaceList(kTelemetryClass, std::span(list).first(size - 1)), sys::kConfigBufferTooSmall);
    EXPECT_EQ(dll.GetDeviceInterfaceList(kTelemetryClass, list), kOk);
    return list;
  }

  // Declared before `dll`, which is initialized through it and refers to a table inside the loaded
  // module. The module is therefore also unloaded last.
  const host::LoadedModule module{Built("TestModule.dll")};
  const SystemFunctions& dll = *MODULE_EXPORT(module, GetSystemFunctions)();
};

TEST_F(Redirected, ADriverIsRegisteredStartedAskedAndRemoved) {
  sys::Service manager, service;
  ASSERT_EQ(dll.OpenServiceManager(manager), kOk);
  EXPECT_EQ(dll.OpenDriverService(manager.Get(), u"WVX-Driver", service), sys::kErrorServiceDoesNotExist);
  ASSERT_EQ(dll.CreateDriverService(manager.Get(), {u"WVX-Driver", u"Shown", u"Base", kDriverFile}, service), kOk);
  // Release gives the handle up without closing it, so that the result of the close can be
  // checked. The service stays registered without an open handle, as the next call shows.
  EXPECT_EQ(dll.CloseService(service.Release()), kOk);
  ASSERT_EQ(dll.OpenDriverService(manager.Get(), u"WVX-Driver", service), kOk);
  EXPECT_EQ(dll.StartDriverService(service.Get()), kOk);
  EXPECT_EQ(dll.StartDriverService(service.Get()), sys::kErrorServiceAlreadyRunning);
  sim::Edit()->services[u"WVX-Driver"].waitHintMs = 1234;
  sys::ServiceStatus status;
  EXPECT_EQ(dll.QueryDriverService(service.Get(), status), kOk);
  EXPECT_THAT(status, testing::FieldsAre(sys::ServiceState::Running, 1234u));

  sys::RegistryKey key;
  ASSERT_EQ(dll.OpenMachineKey(uR"(SYSTEM\ControlSet001\Services\WVX-Driver)", key), kOk);
  // Ten bytes are exactly "Base" in UTF-16 with its terminator: (4 + 1) * 2. The driver's path is
  // longer and gives kErrorMoreData, while the group just fits.
  std::array<uint8_t, 10> group{};
  uint32_t size = 0;
  EXPECT_EQ(dll.ReadRegistryBytes(key.Get(), u"ImagePath", group, size), sys::kErrorMoreData);
  EXPECT_EQ(dll.ReadRegistryBytes(key.Get(), u"Group", group, size), kOk);
  EXPECT_THAT(group, ElementsAre('B', 0, 'a', 0, 's', 0, 'e', 0, 0, 0));
  EXPECT_EQ(dll.CloseRegistryKey(key.Release()), kOk);

  sys::Device file, device;
  EXPECT_EQ(dll.OpenDevice(kDriverFile, sys::Sharing::Read, file), kOk);
  ASSERT_EQ(dll.OpenDevice(uR"(\\.\WVX-Driver)", sys::Sharing::None, device), kOk);
  constexpr uint32_t kReadMsr = 0x80240040;
  sim::Edit()->processors[70].registers.msr[0x123] = 0x1'0000'0002;
  // One block serves as request and answer. The first three words, with processor 70 and register
  // 0x123, stay as they were, and the value follows with its high half first: 0x1'0000'0002 comes
  // back as 1 and 2.
  std::array<uint32_t, 5> block = {0, 70, 0x123};
  const std::span bytes(reinterpret_cast<uint8_t*>(block.data()), sizeof(block));
  EXPECT_EQ(dll.ControlDevice(device.Get(), kReadMsr, bytes, bytes, size), kOk);
  EXPECT_THAT(block, ElementsAre(0, 70, 0x123, 1, 2));
  EXPECT_EQ(size, sizeof(block));
  // An arbitrary error code has to reach the caller unchanged, not turned into a general failure.
  sim::FailRequest(kReadMsr, {.error = 77});
  EXPECT_EQ(dll.ControlDevice(device.Get(), kReadMsr, bytes, bytes, size), 77u);
  EXPECT_EQ(dll.CloseDevice(device.Release()), kOk);
  EXPECT_EQ(dll.CloseDevice(file.Release()), kOk);

  EXPECT_EQ(dll.StopDriverService(service.Get()), kOk);
  // Once the service is stopped its device is gone, though the service is still registered. The
  // failed open leaves `device` empty, so there is nothing to close.
  EXPECT_EQ(dll.OpenDevice(uR"(\\.\WVX-Driver)", sys::Sharing::None, device), sys::kErrorFileNotFound);
  EXPECT_FALSE(device);
  EXPECT_EQ(dll.DeleteDriverService(service.Get()), kOk);
  EXPECT_TRUE(sim::Edit()->services.empty());
  dll.CloseService(service.Release());
  dll.CloseService(manager.Release());
}

TEST_F(Redirected, RealFilesAndSectionsStayReal) {
  const TempFolder folder;
  sys::Device file;
  sys::Section section;
  EXPECT_EQ(dll.OpenDevice(folder.Write("file", "x").u16string(), sys::Sharing::Read, file), kOk);
  EXPECT_EQ(dll.CreateSection(u"RedirectionTest", 4, sys::SectionSecurity::Default, section), kOk);
  // Checked while the file and the section are both open: the simulator counts neither, so both
  // handles are Windows' own.
  EXPECT_EQ(sim::OpenHandles(), 0u);
  EXPECT_EQ(dll.CloseDevice(file.Release()), kOk);
  EXPECT_EQ(dll.CloseSection(section.Release()), kOk);
}

TEST_F(Redirected, ABlockedRequestIsCancelled) {
  constexpr uint32_t kPeriodicRead = 0x99984186;
  sim::Edit()->telemetry.holdPeriodicRequests = true;
  const std::u16string list = InterfaceList();
  sys::Device device;
  // The list starts with the first interface's path, which ends at the first terminator.
  ASSERT_EQ(dll.OpenDevice(list.substr(0, list.find(u'\0')), sys::Sharing::ReadWrite, device), kOk);
  // With no request under way there is nothing to cancel, and that has an error of its own.
  EXPECT_EQ(dll.CancelDeviceRequests(device.Get()), sys::kErrorNotFound);

  // The simulator holds this request until it is cancelled, so it needs a thread of its own.
  auto request = std::async(std::launch::async, [&] {
    uint32_t returned = 0;
    return dll.ControlDevice(device.Get(), kPeriodicRead, {}, {}, returned);
  });
  while (sim::BlockedRequests() == 0) std::this_thread::yield();
  // Cancelled only after the simulator has counted the request as blocked. An earlier cancel would
  // find nothing, and the wait for the result below would not end.
  EXPECT_EQ(dll.CancelDeviceRequests(device.Get()), kOk);
  EXPECT_EQ(request.get(), sys::kErrorOperationAborted);
  dll.CloseDevice(device.Release());
}

TEST_F(Redirected, TheDeviceTreeLeadsToADriversKey) {
  // Two paths with a terminator each, and one more terminator that ends the list, make 3.
  EXPECT_EQ(std::ranges::count(InterfaceList(), u'\0'), 3);
  sim::Edit()->devices = {{u"A", u"First"}, {u"B", u"Second", {{u"One", u"1\0"s}, {u"Path", u"D:\\x\0junk"s}}}};

  uint32_t size = 0;
  EXPECT_EQ(dll.GetDeviceIdListSize(size), kOk);
  std::u16string text(size, u'#');
  EXPECT_EQ(dll.GetDeviceIdList(text), kOk);
  EXPECT_EQ(text, u"A\0B\0\0"s);

  sys::DeviceNode node = 0;
  EXPECT_NE(dll.LocateDeviceNode(u"C", node), kOk);
  ASSERT_EQ(dll.LocateDeviceNode(u"B", node), kOk);
  // "Second" has 6 letters and needs a seventh place for its terminator, so 6 is the largest size
  // that must fail.
  text.resize(6);
  EXPECT_EQ(dll.GetDeviceDescription(node, text), sys::kConfigBufferTooSmall);
  text.resize(7);
  EXPECT_EQ(dll.GetDeviceDescription(node, text), kOk);
  EXPECT_EQ(text, u"Second\0"s);

  sys::RegistryKey key;
  ASSERT_EQ(dll.OpenDriverKey(node, key), kOk);
  EXPECT_EQ(dll.CountRegistryValues(key.Get(), size), kOk);
  EXPECT_EQ(size, 2u);
  // Index 1 is the second value, counted from 0. Names and texts from the registry come back cut
  // to their length, unlike the device description above, which keeps its terminator.
  EXPECT_EQ(dll.GetRegistryValueName(key.Get(), 1, text), kOk);
  EXPECT_EQ(text, u"Path");
  EXPECT_EQ(dll.ReadRegistryText(key.Get(), u"Path", text), kOk);
  // The stored value goes on after a terminator, and the text ends at the first one, so "junk" is
  // dropped.
  EXPECT_EQ(text, u"D:\\x");
  dll.CloseRegistryKey(key.Release());
}

TEST_F(Redirected, ProcessorsSpanTwoGroups) {
  EXPECT_EQ(dll.ActiveGroupCount(), 2);
  EXPECT_EQ(dll.MaximumGroupCount(), 2);
  // A group holds at most 64 processors, so of the 80 the first group takes 64 and the second the
  // other 16.
  EXPECT_EQ(dll.ActiveProcessorCount(1), 16u);
  EXPECT_EQ(dll.MaximumProcessorCount(sys::kAllGroups), 80u);
  uint32_t node = 0;
  EXPECT_EQ(dll.GetHighestNumaNode(node), kOk);
  EXPECT_EQ(node, 1u);
  std::vector<uint16_t> groups;
  EXPECT_EQ(dll.GetProcessGroups(groups), kOk);
  EXPECT_THAT(groups, ElementsAre(0, 1));

  sys::GroupAffinity affinity;
  EXPECT_EQ(dll.SetThreadAffinity({0xFF, 1}), kOk);
  // The mask alone applies within the thread's current group, here group 1. Bit 6 is in range, but
  // 0x10000 is bit 16, one past the group's processors 0 to 15. The refused mask leaves the
  // affinity as it was.
  EXPECT_EQ(dll.SetThreadMask(0x40), kOk);
  EXPECT_EQ(dll.SetThreadMask(0x10000), sys::kErrorInvalidParameter);
  EXPECT_EQ(dll.GetThreadAffinity(affinity), kOk);
  EXPECT_EQ(affinity, (sys::GroupAffinity{0x40, 1}));

  // Packed into Windows' records and read out again, the simulator's own answer is unchanged.
  std::vector<sys::ProcessorRelation> direct, relations;
  // This call goes straight to the simulator that is linked into the test, and the next one
  // through the module.
  ASSERT_EQ(sys::GetProcessorRelations(sys::Relation::All, direct), kOk);
  ASSERT_EQ(dll.GetProcessorRelations(sys::Relation::All, relations), kOk);
  ASSERT_EQ(relations.size(), direct.size());
  for (size_t i = 0; i < direct.size(); ++i) {
    EXPECT_THAT(relations[i], testing::FieldsAre(direct[i].kind, direct[i].processors)) << i;
  }
  // The skip lets a first call through, so the failure strikes a later call of the same query and
  // still has to be reported.
  sim::Fail(sim::Call::GetProcessorRelations, {.skip = 1});
  EXPECT_EQ(dll.GetProcessorRelations(sys::Relation::All, relations), sys::kErrorGeneralFailure);
}

TEST_F(Redirected, CountersGiveNamesAndValues) {
  // The first value does not fit in 32 bits, the second is negative and the second name is outside
  // ASCII, so a narrowed value or a mangled name would show.
  sim::Edit()->counters[{"Engine", "Busy"}] = {{u"first", int64_t{1} << 40}, {u"\u00E9", -2}};
  sys::CounterQuery query;
  sys::Counter narrow, wide;
  ASSERT_EQ(dll.OpenCounterQuery(query), kOk);
  EXPECT_EQ(dll.ValidateCounterPath(uR"(\Engine(*)\Busy)"), kOk);
  EXPECT_NE(dll.AddNarrowCounter(query.Get(), R"(\Engine(*)\Idle)", narrow), kOk);
  ASSERT_EQ(dll.AddNarrowCounter(query.Get(), R"(\Engine(*)\Busy)", narrow), kOk);
  ASSERT_EQ(dll.AddWideCounter(query.Get(), uR"(\Engine(f*)\Busy)", wide), kOk);
  // Collected twice, since a counter that gives a rate needs two samples before it has a value.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(dll.CollectCounterQuery(query.Get()), kOk);

  uint32_t bytes = 0;
  std::vector<sys::CounterItem> items;
  EXPECT_EQ(dll.GetCounterArraySize(narrow.Get(), bytes), sys::kCounterMoreData);
  // One byte less than the reported size must be refused, and the exact size accepted.
  EXPECT_EQ(dll.GetCounterArray(narrow.Get(), bytes - 1, items), sys::kCounterMoreData);
  EXPECT_EQ(dll.GetCounterArray(narrow.Get(), bytes, items), kOk);
  EXPECT_THAT(items, ElementsAre(testing::FieldsAre(u"first"s, int64_t{1} << 40), testing::FieldsAre(u"\u00E9"s, -2)));
  // The size asked for the two items of the other counter is enough here, as f* matches "first"
  // alone.
  EXPECT_EQ(dll.GetCounterArray(wide.Get(), bytes, items), kOk);
  EXPECT_EQ(items.size(), 1u);

  EXPECT_EQ(dll.RemoveCounter(narrow.Release()), kOk);
  EXPECT_EQ(dll.RemoveCounter(wide.Release()), kOk);
  EXPECT_EQ(dll.CloseCounterQuery(query.Release()), kOk);
}

TEST_F(Redirected, AdaptersAreListedQueriedAndClosed) {
  const std::u16string longest(4096, u'n');
  // The high part has its top bit set, which shows that it survives Windows' signed field. The
  // second name is far longer than a usual description, so a fixed short buffer would cut it.
  sim::Edit()->adapters = {{u"Graphics", 1, 2, {0, 2, 0}}, {longest, 0x80000003, 4, {5, 11, 7}}};
  sys::GraphicsLibrary library;
  sys::Handle enumerator = nullptr;
  ASSERT_EQ(dll.LoadGraphicsLibrary(library), kOk);
  // Fails once only, so the next call shows that the search can be repeated after an error.
  sim::Fail(sim::Call::FindAdapterEnumerator, {.error = sys::kErrorProcedureNotFound, .times = 1});
  EXPECT_EQ(dll.FindAdapterEnumerator(library.Get(), enumerator), sys::kErrorProcedureNotFound);
  ASSERT_EQ(dll.FindAdapterEnumerator(library.Get(), enumerator), kOk);

  uint32_t count = 0;
  std::vector<sys::Adapter> adapters;
  EXPECT_EQ(dll.CountAdapters(enumerator, count), kOk);
  EXPECT_EQ(count, 2u);
  for (const uint32_t tooFew : {0, 1}) EXPECT_NE(dll.ListAdapters(enumerator, tooFew, adapters), kOk);
  // Room for three with two adapters present: the list has to shrink to what was really found.
  ASSERT_EQ(dll.ListAdapters(enumerator, 3, adapters), kOk);
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[1].luidHigh, 0x80000003);
  EXPECT_EQ(adapters[1].luidLow, 4u);

  sys::PciLocation location;
  std::u16string description;
  EXPECT_EQ(dll.GetAdapterLocation(adapters[1].handle.Get(), location), kOk);
  EXPECT_EQ(location, (sys::PciLocation{5, 11, 7}));
  EXPECT_EQ(dll.GetAdapterDescription(adapters[0].handle.Get(), description), kOk);
  EXPECT_EQ(description, u"Graphics");
  EXPECT_EQ(dll.GetAdapterDescription(adapters[1].handle.Get(), description), kOk);
  // Compared inside EXPECT_TRUE, so that a failure does not print two texts of 4096 characters.
  EXPECT_TRUE(description == longest);

  // The adapters are closed while the graphics library is still loaded, and the library is freed
  // last.
  for (sys::Adapter& adapter : adapters) EXPECT_EQ(dll.CloseAdapter(adapter.handle.Release()), kOk);
  EXPECT_EQ(dll.FreeGraphicsLibrary(library.Release()), kOk);
}

TEST_F(Redirected, FirmwareAndMemoryAreTheMachines) {
  // A table's name is held with its first letter in the lowest byte, so kTest is "TEST" and kTest
  // + 1 is "UEST", which the machine does not have.
  constexpr uint32_t kAcpi = 0x41435049, kTest = 0x54534554;
  sim::Edit()->acpiTables["TEST"] = {1, 2, 3};
  std::array<uint8_t, 3> table{};
  // An empty buffer asks for the size that the table needs. For a table that is not there the
  // answer is 0.
  EXPECT_EQ(dll.ReadFirmwareTable(kAcpi, kTest, {}), 3u);
  EXPECT_EQ(dll.ReadFirmwareTable(kAcpi, kTest, table), 3u);
  EXPECT_THAT(table, ElementsAre(1, 2, 3));
  EXPECT_EQ(dll.ReadFirmwareTable(kAcpi, kTest + 1, table), 0u);

  sim::Edit()->totalMemory = 9;
  sim::Edit()->availableMemory = 4;
  uint64_t total = 0, available = 0;
  EXPECT_EQ(dll.GetPhysicalMemory(total, available), kOk);
  EXPECT_EQ(total, 9u);
  EXPECT_EQ(available, 4u);
}

// Runs LoadingHost a few times, each within a limit, and expects each run to end well. Its other thread is met by the
// exit inside a lock nearly every time, so a few runs show an exit that waits for ever.
void ExpectEachExitToEnd(const std::wstring& arguments) {
  constexpr int kRuns = 8;
  constexpr std::chrono::seconds kLimit(20);
  // A run past the limit makes RunProgram end it and throw, so the first one that hangs fails the
  // test without the remaining runs.
  for (int run = 0; run < kRuns; ++run) {
    const Outcome outcome = RunProgram(Built("LoadingHost.exe"), arguments, TempFolder(), kLimit);
    // A status other than 0 can come from LoadingHost itself: 3, for one, means that its second
    // thread never got to work, so that run did not try the exit at all.
    EXPECT_EQ(outcome.status, 0u) << "run " << run << ": " << outcome.errors;
  }
}

TEST(Redirection, AHostExitsWhileAnotherOfItsThreadsLoadsALibrary) {
  // The exit waits for the loader's lock, whose holder may wait for a heap: a host whose exit took the heaps first
  // would never end.
  ExpectEachExitToEnd(L"");
}

TEST(Redirection, AHostExitsWhileAnotherOfItsThreadsSetsTheCurrentFolder) {
  // The same for the process block's lock, which the system's exit takes after the loader's: a host whose exit took
  // the heaps but not this lock would wait for ever for the thread that holds it, which waits for the process's heap.
  ExpectEachExitToEnd(L"folder");
}

}  // namespace
