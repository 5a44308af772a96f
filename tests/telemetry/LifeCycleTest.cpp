#include <thread>

#include "AllocationFaults.h"
#include "SystemRegistry.h"
#include "TelemetryFixture.h"

namespace {

namespace fs = std::filesystem;
using sim::Call;
using sys::ServiceState;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char16_t* kSection = uR"(Global\JHRXABSTRACTIONAPISharedMemory)";
constexpr const char16_t* kService = u"CorvaneJHRX";
constexpr sys::Guid kInterfaceClass = {0x3DFB2563, 0x5C44, 0x4C59, {0x8D, 0x80, 0xBA, 0xEA, 0x7D, 0x06, 0xE6, 0xB8}};

class LifeCycle : public TelemetryFixture {
 protected:
  LifeCycle() { AddRegion(0xA1, {7}, "qzn.xml", XmlDecoder({{0, "A", "A"}}, 0x40)); }

  // Joins another process as a user of the legacy driver, and then sees that one leave.
  void BecomeTheLastUser() {
    Boot(Driver::Legacy);
    sim::SetSharedCount(kSection, 1);
    ASSERT_TRUE(Acquire());
    sim::SetSharedCount(kSection, 1);
  }

  // The trace library reads its file when the first module registers, so it does again only if none was left.
  static bool NoTraceModuleIsLeft() {
    const size_t before = sim::CallCount(Call::ExecutablePath);
    ULVTTelemetryWrapper::Create()->InitULVTelemetry(&kProviderFlags);
    return sim::CallCount(Call::ExecutablePath) > before;
  }
};

TEST_F(LifeCycle, UsersShareOneInstanceUntilTheLastLeaves) {
  Start();
  const uint8_t legacy = kULVForceLegacyDriver;
  EXPECT_EQ(ULVTTelemetryWrapper::AcquireInstance(&legacy), m_Telemetry);
  EXPECT_EQ(m_Telemetry->InitULVTelemetry(&legacy), kULVFailure);
  ULVTTelemetryWrapper::ReleaseInstance(m_Telemetry);
  ULVTTelemetryWrapper::ReleaseInstance(nullptr);
  ULVTTelemetryWrapper::ReleaseInstance(ULVTTelemetryWrapper::Create().get());
  EXPECT_THAT(All(), ElementsAre("A.A=7"));
  EXPECT_EQ(sim::RequestCount(kTable), 1u);

  Release();
  EXPECT_FALSE(Acquire(legacy));  // a new instance, and this machine has no such driver
}

TEST_F(LifeCycle, ThreadsMayAcquireAndReleaseAtOnce) {
  Boot();
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int round = 0; round < 50; ++round) {
        ULVTelemetry* telemetry = ULVTTelemetryWrapper::AcquireInstance(&kProviderFlags);
        EXPECT_NE(telemetry, nullptr);
        ULVTTelemetryWrapper::ReleaseInstance(telemetry);
      }
    });
  }
}

TEST_F(LifeCycle, TheFlagsChooseTheDriverAndNothingOfOneChoiceOutlivesIt) {
  m_Machine.telemetry.currentDriver = m_Machine.telemetry.legacyDriver = true;
  const struct {
    uint8_t flags;
    uint32_t read;
    size_t sections;
  } cases[] = {{3, kRawRead, 1}, {0, kLegacyRawRead, 0}, {1, kRawRead, 0}, {2, kLegacyRawRead, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.flags});
    sim::Boot(m_Machine);
    ASSERT_TRUE(Acquire(c.flags));
    EXPECT_THAT(All(), ElementsAre("A.A=7"));
    EXPECT_GT(sim::RequestCount(c.read), 0u);
    EXPECT_EQ(sim::CallCount(Call::CreateSection), c.sections);
    Release();
  }
}

TEST_F(LifeCycle, TheInterfaceListIsFetchedAgainWhenItHasGrown) {
  m_Machine.telemetry.regions[0].deviceInterface = 1;
  Boot();
  sim::OnCall(Call::GetDeviceInterfaceList, [] { sim::Edit()->telemetry.deviceInterfaces = 2; });
  ASSERT_TRUE(Acquire());
  EXPECT_THAT(All(), ElementsAre("A.A=7"));
}

// The current driver's interfaces are then as good as absent, and the legacy driver serves.
TEST_F(LifeCycle, AnInterfaceListWithoutMemoryLeadsToTheLegacyDriver) {
  m_Machine.telemetry.currentDriver = m_Machine.telemetry.legacyDriver = true;
  sim::Boot(m_Machine);
  uint32_t characters = 0;
  ASSERT_EQ(sys::GetDeviceInterfaceListSize(kInterfaceClass, characters), sys::kOk);
  // Armed as the list's size is asked for, the fault hits the list's block and no other of its size before it.
  sim::OnCall(Call::GetDeviceInterfaceListSize, [&] { FailAllocations({.bytes = characters * sizeof(char16_t)}); });
  ASSERT_TRUE(Acquire());
  sim::OnCall(Call::GetDeviceInterfaceListSize, {});
  EXPECT_EQ(FailedAllocations(), 1u);
  ClearAllocationFaults();
  EXPECT_EQ(sim::CallCount(Call::CreateSection), 1u);
  EXPECT_THAT(All(), ElementsAre("A.A=7"));
  EXPECT_EQ(sim::RequestCount(kRawRead), 0u);
  EXPECT_GT(sim::RequestCount(kLegacyRawRead), 0u);
}

// A handle that could not be closed is given up all the same: the next start neither closes nor uses it again.
TEST_F(LifeCycle, AHandleWhoseCloseFailedIsNotClosedAgain) {
  for (const Call close : {Call::CloseDevice, Call::CloseSection, Call::UnmapSection}) {
    SCOPED_TRACE(static_cast<int>(close));
    Boot(Driver::Legacy);
    sim::SetSharedCount(kSection, 1);
    const size_t before = sim::OpenHandles();
    ASSERT_TRUE(Acquire());
    sim::Fail(close, {.times = 1});
    EXPECT_THAT(All(), ElementsAre("A.A=7"));
    Release();
    ASSERT_TRUE(Acquire());
    EXPECT_THAT(All(), ElementsAre("A.A=7"));
    Release();
    EXPECT_EQ(sim::StaleHandleUses(), 0u);
    EXPECT_EQ(sim::OpenHandles(), before);
  }
}

TEST_F(LifeCycle, TheInstallPathNeedsTheExactDescriptionAndValueName) {
  const std::u16string path = m_Machine.telemetry.installPath.u16string() + u'\0';
  const std::u16string provider = u"Corvane(R) ULV OVR Extension Provider";
  const std::u16string consumer = u"Corvane(R) Telemetry Aggregator Consumer Driver";
  const sim::RegistryValues good = {{u"Other", path}, {u"JHRInstallPath", path}};
  const struct {
    uint8_t flags;
    std::vector<sim::DeviceNode> devices;
    bool found;
  } cases[] = {
      {5, {{u"A", consumer}, {u"B", provider, good}}, true},
      {1, {{u"A", provider}, {u"B", consumer, good}}, true},
      {5, {{u"A", u"corvane(R) ULV OVR Extension Provider", good}, {u"B", provider + u" ", good}}, false},
      {5, {{u"A", provider}, {u"B", provider, good}}, false},
      {5, {{u"A", provider, {{u"JHRINSTALLPATH", path}}}}, false},
      {5, {{u"A", provider, {{u"JHRInstallPath", u"nowhere" + path.substr(path.size() - 1)}}}}, false},
  };
  for (const auto& c : cases) {
    Boot();
    sim::Edit()->devices = c.devices;
    EXPECT_EQ(Acquire(c.flags), c.found) << &c - cases;
  }
}

TEST_F(LifeCycle, ADecoderPathTakesEffectAtTheNextInitialisation) {
  m_Folder.Write("own/0xa1_.xml", XmlDecoder({{0, "OWN", "Own"}}));
  Start();
  const auto restart = [&] {
    EXPECT_EQ(m_Telemetry->UnInitULVTelemetry(), kULVSuccess);
    EXPECT_EQ(m_Telemetry->InitULVTelemetry(&kProviderFlags), kULVSuccess);
  };
  EXPECT_EQ(m_Telemetry->SetULVDecoderPath(PathToUtf8(m_Folder.Path() / "own")), kULVSuccess);
  EXPECT_THAT(All(), ElementsAre("A.A=7"));
  restart();
  EXPECT_THAT(All(), ElementsAre("OWN.Own=7"));
  EXPECT_EQ(m_Telemetry->SetULVDecoderPath(PathToUtf8(m_Folder.Path() / "own/0xa1_.xml")), kULVFailure);
  restart();
  EXPECT_THAT(All(), ElementsAre("A.A=7"));
}

#ifndef _WIN32
TEST_F(LifeCycle, AnInitialisationThatThrowsLeavesNoInstance) {
  Boot(Driver::Legacy);
  sim::SetSharedCount(kSection, 1);
  fs::rename(Decoders(), m_Folder.Path() / "moved");
  fs::create_symlink(Decoders(), Decoders());
  EXPECT_THROW(Acquire(), fs::filesystem_error);
  EXPECT_EQ(sim::OpenHandles(), 0u);
  EXPECT_EQ(sim::SharedCount(kSection), 1u);

  fs::remove(Decoders());
  fs::rename(m_Folder.Path() / "moved", Decoders());
  ASSERT_TRUE(Acquire());
  EXPECT_THAT(All(), ElementsAre("A.A=7"));
}
#endif

// The consumer's parser traces through the consumer's module, and so does the parser's residency store.
TEST_F(LifeCycle, TheResidencyStoreTracesUnderTheConsumersModule) {
  m_Folder.Write("LpmResidencyData.json", "[");
  const struct {
    const char* configuration;
    bool traced;
  } cases[] = {{"TelemetryAggregatorConsumerLib:TraceType<Er>", true}, {"Other:TraceType<Er>", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configuration);
    m_Folder.Write("debug.conf", c.configuration);
    testing::internal::CaptureStdout();
    Start();
    EXPECT_THAT(All(), ElementsAre("A.A=7"));
    const std::string traced = testing::internal::GetCapturedStdout();
    EXPECT_EQ(traced.find("LpmResidencyData.json is damaged") != std::string::npos, c.traced) << traced;
    Release();
  }
}

TEST_F(LifeCycle, WithoutAConsumerEveryOperationFails) {
  m_Machine.telemetry.samplers = {{}};
  Start(Driver::Legacy);
  ULVSamplerMetaData metaData;
  ASSERT_EQ(m_Telemetry->GetULVSamplerMetaData(metaData), kULVSuccess);
  ASSERT_EQ(m_Telemetry->UnInitULVTelemetry(), kULVSuccess);

  ULVTelemetry& t = *m_Telemetry;
  std::string text;
  std::unique_ptr<std::string[]> groups;
  uint32_t groupCount = 0;
  ULVTelemetryHeaderInfo info;
  ULVSamplerConfig config;
  Lines metrics;
  const ULVStatus statuses[] = {t.GetULVTelemetryCaps(0, text),
                                t.GetAllULVTelemetryGroups(groups, groupCount),
                                t.GetULVTelemetryHeaderInfo(info),
                                t.GetULVDecoderInfo(text),
                                t.GetULVSamplerMetaData(metaData),
                                t.ConfigureULVSampling(config, true, config),
                                t.GetSamplableMetrics(metrics),
                                t.StartULVSampling(),
                                t.GetULVSampledData(nullptr, nullptr, nullptr, nullptr),
                                t.GetULVSampledRawData(nullptr, nullptr),
                                t.StopULVSampling()};
  EXPECT_THAT(statuses, testing::Each(kULVFailure));
  EXPECT_THAT(All(), IsEmpty());
  EXPECT_THAT(Read(&ULVTelemetry::GetULVTelemetryDataFromRawFile, text, text), IsEmpty());
}

TEST_F(LifeCycle, OnlyTheLastCountedUserRemovesTheLegacyService) {
  const struct { uint32_t before, whileAcquired; } cases[] = {{0, 0}, {1, 2}, {2, 3}};
  for (const auto& c : cases) {
    Boot(Driver::Legacy);
    sim::SetSharedCount(kSection, c.before);
    ASSERT_TRUE(Acquire());
    EXPECT_EQ(sim::SharedCount(kSection), c.whileAcquired);
    Release();
    EXPECT_EQ(sim::SharedCount(kSection), c.before);
    EXPECT_EQ(sim::Edit()->services.at(kService).state, ServiceState::Running);
  }

  BecomeTheLastUser();
  Release();
  EXPECT_EQ(sim::SharedCount(kSection), 0u);
  EXPECT_EQ(sim::CallCount(Call::StopDriverService), 1u);
  EXPECT_EQ(sim::CallCount(Call::OpenServiceManager), 1u);
  EXPECT_FALSE(sim::Edit()->services.contains(kService));
}

TEST_F(LifeCycle, AStopThatIsAlreadyUnderWayIsAwaited) {
  constexpr auto kPending = ServiceState::StopPending;
  const struct {
    std::deque<ServiceState> states;
    uint32_t waitHintMs;
    ULVStatus status;
    uint64_t waitedMs;
    size_t stops;
  } cases[] = {
      {{ServiceState::Stopped}, 0, kULVSuccess, 0, 0},
      {{kPending, kPending, ServiceState::Stopped}, 25'000, kULVSuccess, 5000, 0},
      {{kPending, ServiceState::Running}, 0, kULVSuccess, 1000, 1},
      {{kPending}, 0, kULVFailure, 31'000, 0},
      {{kPending}, 500'000, kULVFailure, 40'000, 0},
      {{ServiceState::Running, kPending}, 0, kULVFailure, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    BecomeTheLastUser();
    sim::Edit()->services[kService] = {ServiceState::Running, c.states, c.waitHintMs};
    EXPECT_EQ(m_Telemetry->UnInitULVTelemetry(), c.status);
    EXPECT_EQ(sim::ElapsedMilliseconds(), c.waitedMs);
    EXPECT_EQ(sim::CallCount(Call::StopDriverService), c.stops);
    EXPECT_EQ(sim::CallCount(Call::DeleteDriverService), c.status == kULVSuccess ? 1u : 0u);
  }
}

TEST_F(LifeCycle, AFailedStopOrRemovalIsReportedAndReleasesEverything) {
  for (const Call call : {Call::OpenServiceManager, Call::OpenDriverService, Call::QueryDriverService,
                          Call::StopDriverService, Call::DeleteDriverService}) {
    BecomeTheLastUser();
    sim::Fail(call, {.times = 1});
    EXPECT_EQ(m_Telemetry->UnInitULVTelemetry(), kULVFailure);
    EXPECT_EQ(sim::OpenHandles(), 0u);
    EXPECT_TRUE(NoTraceModuleIsLeft());
  }
}

TEST_F(LifeCycle, AnyOneFailingCallLeavesNothingBehind) {
  for (const Driver driver : {Driver::Current, Driver::Legacy}) {
    for (size_t skip = 0;; ++skip) {
      SCOPED_TRACE(skip);
      Boot(driver);
      sim::SetSharedCount(kSection, 1);
      sim::FailAnyCall(skip);
      if (Acquire()) {
        EXPECT_THAT(All(), testing::AnyOf(IsEmpty(), ElementsAre("A.A=7")));
      }
      Release();
      if (!sim::FailedCall()) break;
      EXPECT_EQ(sim::OpenHandles() + sim::StaleHandleUses(), 0u);
      EXPECT_EQ(sim::SharedCount(kSection), 1u);
      EXPECT_TRUE(NoTraceModuleIsLeft());
      ASSERT_TRUE(Acquire());
      EXPECT_THAT(All(), ElementsAre("A.A=7"));
    }
    sim::ClearFaults();
  }
}

}  // namespace
