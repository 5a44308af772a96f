#include <functional>
#include <thread>
#include <vector>

#include "OsMemory.h"
#include "PlatformTest.h"
#include "Registers.h"

namespace {

using sim::Call;
using sys::ServiceState;
using testing::ElementsAre;

constexpr auto kService = u"WVX-Driver";
constexpr auto kSection = uR"(Global\WVXDAPISharedMemory)";
constexpr auto kServiceKey = uR"(SYSTEM\ControlSet001\Services\WVX-Driver)";
constexpr auto kDefaultPath = uR"(C:\Windows\System32\drivers\WVX-Driver.sys)";

void AddService(ServiceState state, std::deque<ServiceState> nextStates = {}, uint32_t waitHintMs = 0) {
  sim::Edit()->services[kService] = {state, std::move(nextStates), waitHintMs, kDefaultPath};
}

TEST(RegisterAccess, TheFirstUserOpensTheDriverAndTheLastClosesIt) {
  BootMachine(PlainMachine());
  ASSERT_OK(HWAPIInitialize());
  ASSERT_OK(HWAPIInitialize());
  EXPECT_EQ(sim::SharedCount(kSection), 1U);
  EXPECT_THAT(sim::Edit()->registry[kServiceKey],
              testing::Contains(testing::Pair(u"Group", std::u16string(u"Extended Base") + u'\0')));

  uint64_t value = 0;
  EXPECT_OK(HWAPITerminate());
  EXPECT_OK(ReadMsrValue(0, 0xCE, value));
  EXPECT_OK(HWAPITerminate());
  EXPECT_EQ(ReadMsrValue(0, 0xCE, value), STATUS_FAILURE);
  EXPECT_EQ(HWAPITerminate(), STATUS_FAILURE);
  EXPECT_EQ(sim::Edit()->services[kService].state, ServiceState::Running);
  ExpectNothingLeft();
  EXPECT_EQ(sim::StaleHandleUses(), 0U);
}

TEST(RegisterAccess, AHandleIsClosedOnceEvenWhenTheCloseFails) {
  // The module starts the service, so it also holds the driver's file. Both closes fail; a second close of either
  // value, at the next start, could close a handle that by then is somebody else's.
  BootMachine(PlainMachine());
  for (int life = 0; life < 2; ++life) {
    ASSERT_OK(HWAPIInitialize());
    sim::Fail(Call::CloseDevice);
    EXPECT_OK(HWAPITerminate());
    sim::ClearFaults();
  }
  EXPECT_GE(sim::CallCount(Call::CloseDevice), 3U);
  EXPECT_EQ(sim::StaleHandleUses(), 0U);
  ExpectNothingLeft();
}

TEST(RegisterAccess, BringUpFollowsTheStateOfTheService) {
  const auto fail = [](Call call, sys::Error error, size_t times = sim::kAlways, size_t skip = 0) {
    return [=] { sim::Fail(call, {error, skip, times}); };
  };
  constexpr ServiceState kPending = ServiceState::StartPending;
  struct Case {
    const char* name;
    std::function<void()> prepare;
    size_t handles;  // section, view and device, and the driver's file if it is locked; 0 for a failure
    size_t creations;
    uint64_t waitedMs;
  };
  const std::vector<Case> cases = {
      {"not registered", [] {}, 4, 1, 0},
      {"running", [] { AddService(ServiceState::Running); }, 3, 0, 0},
      {"stopped", [] { AddService(ServiceState::Stopped); }, 4, 1, 0},
      {"stopped while in use", [] { sim::SetSharedCount(kSection, 1); }, 0, 0, 2000},
      {"starting, short hint",
       [] {
         AddService(kPending, {kPending, kPending, ServiceState::Running});
       },
       3, 0, 1000},
      {"starting, usual hint",
       [] {
         AddService(kPending, {kPending, ServiceState::Running}, 7000);
       },
       3, 0, 700},
      {"starting for ever", [] { AddService(kPending, {}, 90'000); }, 0, 1, 4 * 5000 + 2000},
      {"marked for deletion", fail(Call::CreateDriverService, 1072, 1), 4, 2, 2000},
      {"marked for deletion twice", fail(Call::CreateDriverService, 1072), 0, 2, 2000},
      {"no right to register", fail(Call::CreateDriverService, 5), 0, 1, 0},
      {"no service manager", fail(Call::OpenServiceManager, 5), 0, 0, 0},
      {"no driver file", [] { sim::Edit()->files.clear(); }, 0, 1, 0},
      {"started by another process",
       [] { sim::OnCall(Call::StartDriverService, [] { AddService(ServiceState::Running); }); }, 3, 1, 0},
      {"file cannot be locked", fail(Call::OpenDevice, 5, 1), 3, 1, 0},
      {"device opens at the third try", fail(Call::OpenDevice, 5, 2, 1), 4, 1, 2000},
      {"device never opens", fail(Call::OpenDevice, 5, sim::kAlways, 1), 0, 1, 2000},
      {"machine is refused", fail(Call::OpenDevice, 1260, sim::kAlways, 1), 0, 1, 0},
      {"no CPUID", fail(Call::ControlDevice, 31), 4, 1, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    BootMachine(PlainMachine());
    test.prepare();
    EXPECT_EQ(HWAPIInitialize(), test.handles != 0 ? STATUS_SUCCESS : STATUS_FAILURE);
    EXPECT_EQ(sim::OpenHandles(), test.handles);
    EXPECT_EQ(sim::CallCount(Call::CreateDriverService), test.creations);
    EXPECT_EQ(sim::ElapsedMilliseconds(), test.waitedMs);
    if (test.handles != 0) HWAPITerminate();
    ExpectNothingLeft();
  }
}

TEST(RegisterAccess, CountsItselfAmongOtherProcesses) {
  BootMachine(PlainMachine());
  AddService(ServiceState::Running);
  sim::SetSharedCount(kSection, 2);
  ASSERT_OK(HWAPIInitialize());
  EXPECT_EQ(sim::SharedCount(kSection), 3U);
  EXPECT_OK(HWAPITerminate());
  EXPECT_EQ(sim::SharedCount(kSection), 2U);
}

TEST(RegisterAccess, RegistersTheImagePathOfTheServiceKey) {
  const std::u16string path = uR"(D:\own.sys)";
  const std::u16string longest(127, u'x');
  const std::pair<std::u16string, std::u16string> cases[] = {
      {path + u'\0', path},
      {path, path},
      {longest + u'\0', longest},
      {longest + u'y', longest + u'y'},
      {longest + u'y' + u'\0', kDefaultPath},
      {u"", u""},
  };
  for (const auto& [stored, registered] : cases) {
    sim::Machine machine = PlainMachine();
    machine.registry[kServiceKey] = {{u"ImagePath", stored}};
    machine.files = {registered};
    BootMachine(machine);
    EXPECT_OK(HWAPIInitialize()) << stored.size();
    EXPECT_EQ(sim::Edit()->services[kService].imagePath, registered);
    HWAPITerminate();
  }
}

TEST(RegisterAccess, UsersComeAndGoOnManyThreads) {
  BootMachine(PlainMachine());
  std::vector<std::thread> threads(4);
  for (std::thread& thread : threads) {
    thread = std::thread([] {
      for (int i = 0; i < 200; ++i) {
        uint64_t value = 0;
        EXPECT_OK(HWAPIInitialize());
        EXPECT_OK(ReadMsrValue(1, 0xCE, value));
        EXPECT_OK(HWAPITerminate());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ExpectNothingLeft();
  EXPECT_EQ(sim::StaleHandleUses(), 0U);
}

class RegisterRequests : public testing::Test {
 protected:
  RegisterRequests() {
    BootMachine(PlainMachine());
    EXPECT_OK(HWAPIInitialize());
  }
  ~RegisterRequests() override { HWAPITerminate(); }
};

TEST_F(RegisterRequests, CarryEveryWordToItsPlace) {
  sim::Edit()->processors[2].registers.cpuid[{0x44, 5}] = Words{11, 12, 13, 14};
  RegisterAccessBlock block = {{0, 0x44, 0, 5, 0}};
  EXPECT_OK(ReadCPUID(2, &block));
  EXPECT_THAT(block.words, ElementsAre(0, 11, 12, 13, 14));

  block = {{0, 3, 0x123, 0xAA, 0xBB}};
  EXPECT_OK(WriteMSR(&block));
  EXPECT_EQ(sim::Edit()->processors[3].registers.msr[0x123], 0xAA'0000'00BBU);
  block = {{0, 3, 0x123, 0, 0}};
  EXPECT_OK(ReadMSR(&block));
  EXPECT_THAT(block.words, ElementsAre(0, 3, 0x123, 0xAA, 0xBB));

  sim::Edit()->memory = {{0x2'0000'0010, 0x44332211}, {0x2'0000'0014, 0x88776655}};
  std::array<uint8_t, 5> bytes = {};
  EXPECT_OK(ReadMMIOStored(0x2'0000'0000, 0x11, bytes.data(), 4));
  EXPECT_THAT(bytes, ElementsAre(0x22, 0x33, 0x44, 0x55, 0));
}

TEST_F(RegisterRequests, BadArgumentsNeverReachTheDriver) {
  const size_t before = sim::CallCount(Call::ControlDevice);
  RegisterAccessBlock block;
  EXPECT_EQ(ReadCPUID(4, &block), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadCPUID(0, nullptr), STATUS_NULL_POINTER);
  EXPECT_EQ(CalcFreqNonTurbo(nullptr), STATUS_NULL_POINTER);
  for (const auto operation : {ReadMSR, WriteMSR}) {
    EXPECT_EQ(operation(nullptr), STATUS_NULL_POINTER);
    for (const uint32_t msr : {0, 0xFFFF}) {
      block.words[2] = msr;
      EXPECT_EQ(operation(&block), STATUS_INVALID_PARAMETER);
    }
  }
  uint32_t word = 0;
  EXPECT_EQ(ReadMMIOStored(0, 0, &word, 4), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadMMIOStored(0xFFFF, 0, &word, 4), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadMMIOStored(kMchBar, 0xFFFF, &word, 4), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadMMIOStored(kMchBar, 0, &word, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ReadMMIOStored(kMchBar, 0, nullptr, 4), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(PCIMMIOReadStored(kMchBar, 0, {}), STATUS_NULL_POINTER);
  EXPECT_EQ(sim::CallCount(Call::ControlDevice), before);
  EXPECT_OK(ReadCPUID(2048, &block));
}

TEST_F(RegisterRequests, AnAnswerShorterThanWhatIsUsedFails) {
  RegisterAccessBlock block;
  uint32_t word = 0;
  const std::pair<uint32_t, std::function<Status_t()>> reads[] = {
      {36,
       [&] {
         return ReadCPUID(0, &(block = {{0, 1}}));
       }},
      {20,
       [&] {
         return ReadMSR(&(block = {{0, 0, 0xCE}}));
       }},
      {20,
       [&] {
         return CalcFreqNonTurbo(&(block = {{0, 0xC1, 0x1808}}));
       }},
      {28, [&] { return ReadMMIOStored(kMchBar, 0, &word, 4); }},
  };
  uint32_t length = 0;
  sim::OnAnswer([&](uint32_t, std::span<uint8_t>, uint32_t& returned) { returned = length; });
  for (const auto& [needed, read] : reads) {
    length = needed - 1;
    EXPECT_EQ(read(), STATUS_FAILURE) << needed;
    length = needed;
    EXPECT_OK(read()) << needed;
  }
  length = 0;
  EXPECT_OK(WriteMsrValue(0, 0x186, 1));
  EXPECT_EQ(ReadCPUID(0, &(block = {{0, 1}})), STATUS_FAILURE);
  EXPECT_THAT(block.words, ElementsAre(0, 1, 0, 0, 0));
}

TEST_F(RegisterRequests, AFirmwareTableComesWholeOrNotAtAll) {
  sim::Edit()->acpiTables["TEST"] = {1, 2, 3};
  AcpiTableBlock* table = nullptr;
  ASSERT_OK(GetACPITable("TEST", &table));
  EXPECT_THAT(std::vector(table->Table().begin(), table->Table().end()), ElementsAre(1, 2, 3));
  osFree(table);

  EXPECT_EQ(GetACPITable("TES", &table), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GetACPITable("TESTS", &table), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GetACPITable("NONE", &table), STATUS_FAILURE);
  EXPECT_EQ(GetACPITable(nullptr, &table), STATUS_NULL_POINTER);
  sim::Fail(Call::ReadFirmwareTable, {.skip = 1, .times = 1});
  EXPECT_EQ(GetACPITable("TEST", &table), STATUS_FAILURE);
  sim::OnCall(Call::ReadFirmwareTable, [] { sim::Edit()->acpiTables["TEST"].push_back(0); });
  EXPECT_EQ(GetACPITable("TEST", &table), STATUS_FAILURE);
}

}  // namespace
