/*
 * Drives the event library through a simulated hidden window: a test registers callbacks, sends
 * window messages and compares what the callbacks noted. Callbacks are plain functions, so they
 * report through one process-wide Observations object, reached by Seen. Other tests make single
 * system calls fail or hold a thread inside Block, to check starts, stops and registrations that
 * overlap a running callback. The fixture's destructor ends the library, also when a test has
 * already done so, and expects no window to answer.
 */
#include <future>
#include <thread>
#include <vector>

#include "EventsLib.h"
#include "PlatformTest.h"
#include "ProcessState.h"

namespace {

using sim::Call;
using testing::ElementsAre;

constexpr uint32_t kEndSession = 0x16;
constexpr uint32_t kPowerBroadcast = 0x218;
constexpr uintptr_t kSuspend = 4;
constexpr uintptr_t kResume = 18;

// A promise can be kept only once, so Block may run once per object. Tests also count on finding
// calls empty when they begin.
struct Observations {
  std::vector<uint32_t> calls;
  std::promise<void> entered;
  std::promise<void> released;
};

Observations& Seen() { return ProcessWide<Observations>(); }

// Notes its own number plus the events.
template <uint32_t Number>
void Note(uint32_t events) {
  // Note<10> called with event 2 leaves 12, so one number tells both who was called and with what.
  Seen().calls.push_back(Number + events);
}

void Block(uint32_t /*events*/) {
  Seen().entered.set_value();
  Seen().released.get_future().wait();
}

class Events : public testing::Test {
 protected:
  Events() { BootMachine(PlainMachine()); }
  ~Events() override {
    EXPECT_OK(EventsLibTerminate(m_Error));
    ExpectNothingLeft();
    EXPECT_EQ(sim::SendToWindow(kPowerBroadcast, kResume), std::nullopt);
  }

  Status_t Register(uint32_t mask, EventsCallback callback) {
    return EventsLibRegisterCallback(mask, callback, m_Handle, m_Error);
  }

  uint32_t m_Error = 0;
  EventsCallbackEntry* m_Handle = nullptr;
};

TEST_F(Events, MessagesReachTheCallbacksWhoseMaskMatches) {
  ASSERT_OK(EventsLibInitialize(m_Error));
  EXPECT_OK(Register(2, Note<10>));
  // A second start neither opens another window thread nor loses the callback registered before
  // it.
  ASSERT_OK(EventsLibInitialize(m_Error));
  EXPECT_EQ(sim::CallCount(Call::StartWindowThread), 1U);
  EXPECT_OK(Register(4, Note<20>));
  EXPECT_OK(Register(3, Note<30>));
  struct Case {
    uint32_t message;
    uintptr_t wParam;
    intptr_t result;
    std::vector<uint32_t> calls;
  };
  // Resume is event 2; suspend and a session that really ends are event 1. Note<30> with mask 3
  // receives the event, not its mask, hence 31 or 32. Note<20> with mask 4 is not called in these
  // cases.
  const Case cases[] = {{kPowerBroadcast, kResume, 1, {12, 32}},
                        {kPowerBroadcast, kSuspend, 1, {31}},
                        {kPowerBroadcast, 7, 1, {}},
                        {kEndSession, 1, 1, {31}},
                        {kEndSession, 0, 0, {}},
                        {0x400, kResume, 0, {}}};
  for (const Case& test : cases) {
    Seen().calls.clear();
    EXPECT_EQ(sim::SendToWindow(test.message, test.wParam), test.result);
    EXPECT_EQ(Seen().calls, test.calls) << &test - cases;
  }
}

TEST_F(Events, RegistrationsAreCheckedAndEndWithTheLibrary) {
  EXPECT_EQ(Register(2, Note<10>), STATUS_FAILURE);
  ASSERT_OK(EventsLibInitialize(m_Error));
  EXPECT_EQ(Register(8, Note<10>), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Register(2, nullptr), STATUS_NULL_POINTER);
  EXPECT_EQ(EventsLibUnRegisterCallback(nullptr, m_Error), STATUS_NULL_POINTER);
  EXPECT_OK(Register(2, Note<10>));
  // A callback can be registered only once, even with a different mask.
  EXPECT_EQ(Register(1, Note<10>), STATUS_FAILURE);
  EXPECT_OK(Register(2, Note<20>));
  EXPECT_OK(EventsLibUnRegisterCallback(m_Handle, m_Error));
  EXPECT_EQ(EventsLibUnRegisterCallback(m_Handle, m_Error), STATUS_FAILURE);
  sim::SendToWindow(kPowerBroadcast, kResume);

  // Ending the library drops Note<10>, so the second message adds only 32.
  EXPECT_OK(EventsLibTerminate(m_Error));
  ASSERT_OK(EventsLibInitialize(m_Error));
  EXPECT_OK(Register(2, Note<30>));
  sim::SendToWindow(kPowerBroadcast, kResume);
  EXPECT_THAT(Seen().calls, ElementsAre(12, 32));
}

TEST_F(Events, ARunningCallbackSurvivesTheEndOfItsRegistration) {
  ASSERT_OK(EventsLibInitialize(m_Error));
  EXPECT_OK(Register(2, Note<10>));
  EXPECT_OK(Register(2, Block));
  std::thread sender([] { sim::SendToWindow(kPowerBroadcast, kResume); });
  Seen().entered.get_future().wait();
  // Must return while Block is still running: it is released only later, during the stop, so
  // waiting for it here would never end.
  EXPECT_OK(EventsLibUnRegisterCallback(m_Handle, m_Error));
  // By then the list is gone, and the walk still has to find its end.
  sim::OnCall(Call::PostQuit, [] { Seen().released.set_value(); });
  EXPECT_OK(EventsLibTerminate(m_Error));
  sender.join();
}

TEST_F(Events, RegistrationsComeAndGoDuringDispatch) {
  ASSERT_OK(EventsLibInitialize(m_Error));
  auto sender = std::async(std::launch::async, [] {
    for (int i = 0; i < 500; ++i) sim::SendToWindow(kPowerBroadcast, kResume);
  });
  while (sender.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // The same callback is accepted again only because the round before removed it.
    EXPECT_OK(Register(2, Note<10>));
    std::this_thread::yield();
    EXPECT_OK(EventsLibUnRegisterCallback(m_Handle, m_Error));
  }
  // The loop ends once the sender has finished, so nothing appends to the list while it is read.
  EXPECT_THAT(Seen().calls, testing::Each(12));
}

TEST_F(Events, AFailedStartIsReportedAtOnceAndUndone) {
  for (const Call call :
       {Call::StartWindowThread, Call::GetMainModule, Call::RegisterWindowClass, Call::CreateHiddenWindow}) {
    sim::Fail(call, {.error = 1234, .times = 1});
    EXPECT_EQ(EventsLibInitialize(m_Error), STATUS_FAILURE);
    EXPECT_EQ(m_Error, 1234U);
    ExpectNothingLeft();
  }
  // No simulated time has passed, so a failed start does not sit out its waiting time.
  EXPECT_EQ(sim::ElapsedMilliseconds(), 0U);
}

TEST_F(Events, AThreadThatIsLateIsStoppedByTheNextStart) {
  sim::OnCall(Call::CreateHiddenWindow, [] { Block(0); });
  // Each wait moves the clock by a second, so the start gives up after two simulated minutes
  // without a real delay.
  sim::OnCall(Call::WaitForOtherThread, [] { sim::AdvanceClock(1000); });
  EXPECT_EQ(EventsLibInitialize(m_Error), STATUS_FAILURE);
  EXPECT_EQ(sim::ElapsedMilliseconds(), 120'000U);

  // Makes sure the late thread is inside the hook before the hook is taken away.
  Seen().entered.get_future().wait();
  sim::OnCall(Call::CreateHiddenWindow, {});
  sim::OnCall(Call::WaitForOtherThread, {});
  Seen().released.set_value();
  EXPECT_OK(EventsLibInitialize(m_Error));
  // One handle means that the late thread's was closed before the new one started.
  EXPECT_EQ(sim::OpenHandles(), 1U);
  EXPECT_EQ(sim::ElapsedMilliseconds(), 120'000U);
}

TEST_F(Events, AStopOutlastsALostMessageAndAStubbornClass) {
  ASSERT_OK(EventsLibInitialize(m_Error));
  // The lost message costs 10 s of simulated time. The error reported is that of the window class,
  // yet nothing remains and a new start works.
  sim::Fail(Call::PostQuit, {.times = 1});
  sim::Fail(Call::UnregisterWindowClass, {.error = 1234, .times = 1});
  EXPECT_EQ(EventsLibTerminate(m_Error), STATUS_FAILURE);
  EXPECT_EQ(m_Error, 1234U);
  EXPECT_EQ(sim::ElapsedMilliseconds(), 10'000U);
  ExpectNothingLeft();
  EXPECT_OK(EventsLibInitialize(m_Error));
}

}  // namespace
