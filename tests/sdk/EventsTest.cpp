/*
 * Exercises event registration and the worker threads that sample for it. A registration is
 * checked against the event schema, its settings are fitted to the limits and handed to the
 * provider, and for a generic event a worker then refreshes the data and sends samples until it is
 * unregistered, replaced or its provider is destroyed. Most tests concern that end: a stop may
 * come from the worker itself, from another worker, from another thread or from inside a
 * notification. Latches and special hosts hold threads at chosen points, so the risky order of
 * steps is forced and not left to luck.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>

#include "Latch.h"
#include "TestProvider.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;

// An interval that no test sees the end of.
constexpr int kOnce = 3'600'000;

// Lifts the default minimum of 1000 ms, without which Every(0) and Every(1) would be slowed to one
// sample a second.
const std::string kNoMinimum =
    CapabilitiesOf(R"({"Core": {"SamplingIntervalMin": null}, "Limit": {"SamplingIntervalMin": null}})");

std::string Every(int milliseconds) {
  return R"({"body": {"TriggerSampling": {"SamplingInterval": )" + std::to_string(milliseconds) + "}}}";
}

// Dividing a duration by 1ms gives a plain whole number of milliseconds, rounded toward zero, to
// compare with CurrentTime.
int64_t NowInMilliseconds() { return std::chrono::system_clock::now().time_since_epoch() / 1ms; }

class Events : public ProviderFixture {
 protected:
  // Only a DATA schema is declared, so Core and Limit are generic events, the kind that gets a
  // worker.
  void SetUp() override { Create(kDataOnly, "{}", kNoMinimum); }

  void Register(const std::string& path, const std::string& settings) {
    provider->RegisterEvent(path, nullptr, nullptr, settings);
  }

  // The body as the provider gets it.
  json Fitted(const std::string& path, const std::string& body) {
    Register(path, R"({"body": )" + body + "}");
    // The script records a registration as two calls, the path and then the settings, so the last
    // one holds the fitted body.
    return json::parse(script.TakeCalls().back()).at("body");
  }

  // Sees only samples due within 20 ms. It proves that a worker with a short interval has stopped,
  // but one that waits out kOnce would pass unnoticed.
  void ExpectNoMoreSamples() {
    const size_t count = host.Samples().size();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(host.Samples().size(), count);
  }

  // Runs `answer` inside the first event of each path, once all of them are inside SendEvent, and returns when the
  // answers have. The workers would go on sampling without a pause.
  void AnswerInsideSendEvent(const std::vector<std::string>& paths,
                             const std::function<void(const std::string&)>& answer) {
    struct Meeting {
      // The test thread counts as one more at `inside`, so no answer starts before every path is
      // registered. For two paths, `inside` needs three arrivals and `answered` needs two.
      explicit Meeting(size_t count) : inside(count + 1), answered(count) {}
      Latch inside, answered;
      std::atomic<size_t> arrivals = 0;
    };
    // Shared with the callback, which stays installed and may run for later samples after this
    // function has returned.
    const auto meeting = std::make_shared<Meeting>(paths.size());
    host.OnSample([meeting, answer, count = paths.size()](const std::string& event) {
      // The first `count` arrivals come from different workers, because each is held inside its
      // own first event until all have met. Later events pass straight through.
      if (meeting->arrivals++ >= count) return;
      meeting->inside.ArriveAndWait();
      // The answer runs on a worker's thread. Its exception is turned into text here, so the count
      // below is always reached and the test thread does not wait for ever.
      EXPECT_EQ(Thrown([&] { answer(json::parse(event).begin().key()); }), "nothing");
      meeting->answered.CountDown();
    });
    for (const std::string& path : paths) Register(path, Every(0));
    // The test thread's own arrival, made once the registrations are done, lets the answers begin.
    meeting->inside.CountDown();
    meeting->answered.Wait();
  }

  static std::string Other(const std::string& path) { return path == "Core" ? "Limit" : "Core"; }
};

// A host that records each event with its flag as it takes it in, and can keep a sampling event waiting at its door.
class RecordingHost final : public Ovr::IFramework {
 public:
  struct Event {
    std::string text;
    int32_t flag;
  };

  // The first sampling event waits, before it is taken in, until Admit.
  void HoldFirstSample() { m_Holding = true; }
  void WaitUntilHeld() { m_Held.Wait(); }
  void Admit() { m_Admitted.CountDown(); }

  [[nodiscard]] std::vector<Event> Events() const {
    const std::lock_guard lock(m_Mutex);
    return m_Events;
  }

  [[nodiscard]] bool WaitForEvents(size_t count) const {
    std::unique_lock lock(m_Mutex);
    // The wait is bounded, so an event that never comes fails the test and does not hang it.
    return m_Arrived.wait_for(lock, 30s, [&] { return m_Events.size() >= count; });
  }

  void SendEvent(const std::string& event, int32_t flag) override {
    // The flag is tested first so that a notification does not use up the hold, and the exchange
    // lets only one sample take it. The wait comes before the mutex is locked, so Events and other
    // senders go on meanwhile.
    if (flag == 1 && m_Holding.exchange(false)) {
      m_Held.CountDown();
      m_Admitted.Wait();
    }
    const std::lock_guard lock(m_Mutex);
    m_Events.push_back({event, flag});
    m_Arrived.notify_all();
  }

  void CreateChildProvider(const std::string&, const std::string&, const std::string&) override {
    // A provider configured with a child therefore fails to create it, which the tests below use
    // to provoke a "NodeException".
    throw Ovr::ProviderException("no child", 50000);
  }

  std::string GetProviderName() override { return "Recorder"; }

 private:
  mutable std::mutex m_Mutex;
  mutable std::condition_variable m_Arrived;
  std::vector<Event> m_Events;
  std::atomic<bool> m_Holding = false;
  Latch m_Held{1};
  Latch m_Admitted{1};
};

TEST_F(Events, OnlyPathsOfTheEventSchemaAreAdmitted) {
  Create({{SchemaType::EVENT, R"({"properties": {
    "A": {"properties": {"B": {}, "C": {"properties": {"D": {}}}}}, "Anything": true}})"}});
  // The parts called `unread` are in no schema, yet these paths are admitted. A.D and A.C.D.x
  // below show that an unknown part is refused elsewhere.
  for (const char* path : {"A", "A.B", "A.B.unread", "A.unread.C.D"}) {
    EXPECT_EQ(Thrown([&] { Register(path, "null"); }), "nothing") << path;
    EXPECT_EQ(Thrown([&] { provider->UnregisterEvent(path); }), "nothing") << path;
  }
  for (const char* path : {"", "B", "A.", "A.D", "A.C.D.x", "No.B"}) {
    EXPECT_EQ(Thrown([&] { Register(path, "null"); }),
              "ProviderException 50000: Failed to register for event. Event is unknown in provider event schema");
    EXPECT_EQ(Thrown([&] { provider->UnregisterEvent(path); }),
              "ProviderException 50000: Failed to unregister for event.");
  }
  // The schema of Anything is the boolean true. Looking below it raises the JSON library's type
  // error, not the usual refusal.
  EXPECT_THAT(Thrown([&] { Register("Anything.x", "null"); }), EndsWith("string argument with boolean"));
}

// A number is first cut to a 32-bit integer, saturating at the ends, and then fitted to the
// limits, minimum before maximum.
TEST_F(Events, SettingsAreSaturatedAndFitted) {
  Create({{SchemaType::EVENT, R"({"properties": {"Default": {"properties": {"Inner": {}}}, "Own": {}}})"}}, "{}",
         CapabilitiesOf(R"({"Own": {"SamplingIntervalMin": 10, "SamplingIntervalMax": 20, "UpperThresholdMax": 5,
           "LowerThresholdMin": -5, "LowerThresholdMax": 4294967290, "RelativeThresholdMin": 9, "RelativeThresholdMax": 3}})"));
  // 4294967311 is 2^32 + 15. Wrapped, it would become 15 and pass the limits of 10 to 20;
  // saturated, it is cut to 20. In the same way -4294967281 ends at 10. Fractions are dropped, and
  // true counts as 1, which the default minimum raises to 1000. Default.Inner has no limits of its
  // own, so there only the saturation shows.
  const struct {
    const char* path;
    std::string given;
    int32_t fitted;
  } intervals[] = {
      {"Default", "200", 1000},
      {"Default", "1500.9", 1500},
      {"Default", "true", 1000},
      {"Default", "4294967297", INT32_MAX},
      {"Default", "1e300", INT32_MAX},
      {"Default", "18446744073709551615", INT32_MAX},
      {"Own", "4294967311", 20},
      {"Own", "-4294967281", 10},
      {"Default.Inner", "true", 1},
      {"Default.Inner", "-1.9", -1},
      {"Default.Inner", "-1e300", INT32_MIN},
  };
  for (const auto& test : intervals) {
    EXPECT_EQ(Fitted(test.path, R"({"TriggerSampling": {"SamplingInterval": )" + test.given + "}}").dump(),
              R"({"TriggerSampling":{"SamplingInterval":)" + std::to_string(test.fitted) + "}}")
        << test.given;
  }
  // The limits saturate too: a LowerThresholdMax of 4294967290 wrapped to -6 would pull the
  // threshold below its minimum of -5. RelativeThreshold goes from 0 up to 9 and then down to 3,
  // since the maximum is applied last. A trigger that is not an object, and keys without limits,
  // stay as they are.
  EXPECT_EQ(Fitted("Own", R"({"TriggerSampling": 1, "TriggerThreshold": {"SamplingInterval": 1, "UpperThreshold": 6.5,
                              "LowerThreshold": -6, "RelativeThreshold": 0, "Other": 0.5}})"),
            json::parse(R"({"TriggerSampling": 1, "TriggerThreshold": {"SamplingInterval": 10, "UpperThreshold": 5,
                            "LowerThreshold": -5, "RelativeThreshold": 3, "Other": 0.5}})"));
  // A provider's own events get no worker.
  EXPECT_EQ(script.refreshes, 0);
}

TEST_F(Events, BadSettingsLeaveARunningWorkerAlone) {
  Register("Core", Every(1));
  // Drops the calls of the good registration, so the list below shows only what the bad ones
  // caused.
  script.TakeCalls();
  const auto tryWith = [&](const char* settings) { return Thrown([&] { Register("Core", settings); }); };

  EXPECT_THAT(tryWith("[]"), EndsWith("cannot use operator[] with a string argument with array"));
  EXPECT_THAT(tryWith(R"({"body": {"TriggerSampling": {"SamplingInterval": "1"}}})"),
              EndsWith("type must be number, but is string"));
  // Settings of the wrong shape or type are refused before the provider hears of them.
  EXPECT_THAT(script.TakeCalls(), IsEmpty());

  const std::string onlySampling =
      "InvalidArgumentException 400: Invalid event settings for generic event Core.   Only TriggerSampling is "
      "supported for generic events handled by the framework.";
  EXPECT_EQ(tryWith("null"), onlySampling);
  // null becomes settings with an empty body, and the provider is told of the registration before
  // the generic event turns it down.
  EXPECT_THAT(script.TakeCalls(),
              ElementsAre("register Core", R"({"body":{},"schema_revision":1,"schema_type":"event_settings"})"));
  EXPECT_EQ(tryWith("{}"), onlySampling);
  EXPECT_EQ(tryWith(R"({"body": {"TriggerThreshold": {"SamplingInterval": 1}}})"), onlySampling);
  // Two more samples show that the worker of the first registration still runs at its old pace.
  EXPECT_TRUE(host.WaitForSamples(host.Samples().size() + 2));
}

TEST_F(Events, ASampleHoldsTheRefreshedValueAndTheTime) {
  // Replaces the whole document, so Core vanishes from the data. Its sample further down is still
  // sent, with null as the value.
  script.refresh = [](json& data) { data = {{"Limit", 60}}; };
  const int64_t before = NowInMilliseconds();
  // The first sample is sent at once and the interval follows it, so kOnce yields exactly one
  // sample. Waiting for it before registering Core fixes the order of the two.
  Register("Limit", Every(kOnce));
  ASSERT_TRUE(host.WaitForSamples(1));
  Register("Core", Every(kOnce));
  ASSERT_TRUE(host.WaitForSamples(2));

  const int64_t time = json::parse(host.Samples()[0]).at("Limit").at("CurrentTime");
  EXPECT_TRUE(before <= time && time <= NowInMilliseconds());
  EXPECT_EQ(host.Samples()[0],
            R"({"Limit":{"CurrentTime":)" + std::to_string(time) + R"(,"CurrentValue":60,"TriggerType":"Sampling"}})");
  EXPECT_TRUE(json::parse(host.Samples()[1]).at("Core").at("CurrentValue").is_null());
  ExpectNoMoreSamples();
}

TEST_F(Events, TheLastRegistrationSetsThePace) {
  // With no minimum in force, a negative interval means sampling without a pause.
  Register("Core", Every(-5));
  ASSERT_TRUE(host.WaitForSamples(20));
  provider->UnregisterEvent("Core");
  ExpectNoMoreSamples();

  Register("Core", Every(0));
  const auto start = std::chrono::steady_clock::now();
  Register("Core", Every(30));
  // The new worker's first sample may be in already.
  ASSERT_TRUE(host.WaitForSamples(host.Samples().size() + 3));
  // At a pace of 30 ms, three samples from now need two full intervals, 60 ms, even if the first
  // comes at once. The bound leaves 5 ms for clock slack; the old worker's pace of 0 would finish
  // far sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
}

TEST_F(Events, UnregisteringRightAfterRegisteringReturns) {
  provider->UnregisterEvent("Core");
  // Unregistering a path that has no worker is allowed, and the provider is still told.
  EXPECT_THAT(script.TakeCalls(), ElementsAre("unregister Core"));
  // Many rounds catch the worker at different points of its start. If a stop request were missed
  // just before the worker began to wait, the call would last for the whole hour of kOnce.
  for (int i = 0; i < 300; ++i) {
    Register("Core", Every(kOnce));
    provider->UnregisterEvent("Core");
  }
  ExpectNoMoreSamples();
}

TEST_F(Events, AnExceptionCostsOneSample) {
  script.refresh = [&](json& data) {
    // The first refresh throws. The second stores a byte that is not valid UTF-8, which makes the
    // JSON library throw while writing the event. So the first sample that goes out carries 3.
    if (script.refreshes == 1) throw Ovr::OvrException("refresh", 1);
    data["Limit"] = script.refreshes == 2 ? json("\xFF") : json(script.refreshes.load());
  };
  // Not derived from std::exception, so a handler for that type alone would miss it. Sample 4
  // arriving after sample 3 shows that the worker outlives it.
  host.OnSample([](const std::string&) { throw 42; });
  Register("Limit", Every(0));
  ASSERT_TRUE(host.WaitForSamples(2));
  EXPECT_EQ(json::parse(host.Samples()[0]).at("Limit").at("CurrentValue"), 3);
  EXPECT_EQ(json::parse(host.Samples()[1]).at("Limit").at("CurrentValue"), 4);
}

// The provider's destructor checks that no refresh comes.
TEST_F(Events, WorkersStopBeforeTheProviderIsDestroyed) {
  Register("Core", Every(0));
  Register("Limit", Every(0));
  ASSERT_TRUE(host.WaitForSamples(5));
  Release();
  ExpectNoMoreSamples();

  // The delegate accepts this configuration, but the ProviderBase constructor throws on it. By
  // then the worker is already running, so destroying the half-built provider has to stop it.
  auto delegate = std::make_unique<TestProvider>(&host, script, kDataOnly, R"({"children": [1]})", kNoMinimum);
  delegate->RegisterEvent("Core", Every(0));
  ASSERT_TRUE(host.WaitForSamples(host.Samples().size() + 1));
  EXPECT_NE(Thrown([&] { Ovr::ProviderBase(std::move(delegate)); }), "nothing");
  ExpectNoMoreSamples();
}

TEST_F(Events, InsideSendEventAWorkerUnregistersItself) {
  // The stop comes from the worker's own thread, where waiting for the worker to finish would mean
  // waiting for itself.
  AnswerInsideSendEvent({"Core"}, [&](const std::string& path) { provider->UnregisterEvent(path); });
  ExpectNoMoreSamples();
  // The interval is 0, so a second sample would have followed at once had the worker looked for
  // its stop any later.
  EXPECT_EQ(host.Samples().size(), 1u);
}

TEST_F(Events, InsideSendEventAWorkerReplacesItself) {
  AnswerInsideSendEvent({"Core"}, [&](const std::string& path) { Register(path, Every(kOnce)); });
  ASSERT_TRUE(host.WaitForSamples(2));
  ExpectNoMoreSamples();
  // One sample from the old worker and one from its replacement, whose next is an hour away.
  EXPECT_EQ(host.Samples().size(), 2u);
}

TEST_F(Events, InsideSendEventTwoWorkersUnregisterEachOther) {
  // Both workers are inside SendEvent, and each stops the other. If both waited for the other's
  // event to finish, neither would return.
  AnswerInsideSendEvent({"Core", "Limit"}, [&](const std::string& path) { provider->UnregisterEvent(Other(path)); });
  ExpectNoMoreSamples();
}

TEST_F(Events, InsideSendEventTwoWorkersReplaceEachOtherUnderTheHostsLock) {
  // While one worker holds this lock in Register, the other stands inside its event waiting for
  // the lock, so a replacement that waited for that event without limit would never end.
  std::mutex hostLock;
  AnswerInsideSendEvent({"Core", "Limit"}, [&](const std::string& path) {
    const std::lock_guard lock(hostLock);
    Register(Other(path), Every(kOnce));
  });
  // Two samples from the original workers and one from each replacement.
  ASSERT_TRUE(host.WaitForSamples(4));
}

TEST_F(Events, InsideSendEventTheLastReferenceIsReleased) {
  AnswerInsideSendEvent({"Core", "Limit"}, [&](const std::string& path) {
    // Limit is inside its own event while Core drops the last reference, so the destruction meets
    // both its own thread and a foreign one.
    if (path == "Core") Release();
  });
  EXPECT_TRUE(script.destroyed);
  ExpectNoMoreSamples();
}

TEST_F(Events, InsideSendEventCallsGoThroughWhileAnotherThreadStopsTheWorker) {
  const std::function<void()> stoppers[] = {[&] { provider->UnregisterEvent("Core"); }, [&] { Release(); }};
  for (const auto& stop : stoppers) {
    // Kept outside the answer because a future from std::async waits for its thread when it is
    // destroyed. Inside the event that thread would itself be waiting for the event to end.
    std::future<void> stopping;
    AnswerInsideSendEvent({"Core"}, [&](const std::string& path) {
      stopping = std::async(std::launch::async, stop);
      // The other thread waits for this very send.
      EXPECT_EQ(stopping.wait_for(30ms), std::future_status::timeout);
      // The reference is taken and given back while the other thread may already be destroying the
      // provider. The calls between must still go through and must not wait for that thread.
      provider->AddRef();
      Register(path, Every(0));
      provider->UnregisterEvent(path);
      provider->Release();
    });
    stopping.get();
    ExpectNoMoreSamples();
  }
  // The first stopper only unregisters, so the second round reuses the same provider and then
  // releases it.
  EXPECT_TRUE(script.destroyed);
}

// From a thread that is not inside a sampling event, a stop waits as long as the worker may still send: held in its
// refresh, or with its event held at the host's door, the worker keeps the stop from returning. A wait bounded like
// the one inside SendEvent would return after its grace period and let the held event in afterwards.
TEST(Stop, FromAnotherThreadReturnsOnlyWhenTheWorkerCanSendNoMore) {
  enum class Hold { Refresh, Send };
  enum class Stopper { Unregister, LastRelease };
  for (const Hold hold : {Hold::Refresh, Hold::Send}) {
    for (const Stopper stopper : {Stopper::Unregister, Stopper::LastRelease}) {
      SCOPED_TRACE(testing::Message() << "hold " << static_cast<int>(hold) << ", stop " << static_cast<int>(stopper));
      RecordingHost host;
      Script script;
      Latch refreshHeld(1);
      Latch refreshAdmitted(1);
      if (hold == Hold::Refresh) {
        script.refresh = [&](json&) {
          // Holds the second refresh, so the worker has been through one full round before it is
          // caught.
          if (script.refreshes != 2) return;
          refreshHeld.CountDown();
          refreshAdmitted.Wait();
        };
      } else {
        host.HoldFirstSample();
      }
      auto* provider =
          new Ovr::ProviderBase(std::make_unique<TestProvider>(&host, script, kDataOnly, "{}", kNoMinimum));
      // The count starts at zero and the provider deletes itself at the last Release, so it is
      // held by a raw pointer and never deleted here.
      provider->AddRef();
      provider->RegisterEvent("Core", nullptr, nullptr, Every(0));
      hold == Hold::Refresh ? refreshHeld.Wait() : host.WaitUntilHeld();

      std::atomic<size_t> eventsWhenStopped = 0;
      auto stopping = std::async(std::launch::async, [&] {
        stopper == Stopper::Unregister ? provider->UnregisterEvent("Core") : static_cast<void>(provider->Release());
        // Read as soon as the stop returns. Any event that arrives later makes the comparison
        // below fail.
        eventsWhenStopped = host.Events().size();
      });
      // Well past the grace period that a stop inside SendEvent gives another event.
      EXPECT_EQ(stopping.wait_for(600ms), std::future_status::timeout);
      hold == Hold::Refresh ? refreshAdmitted.CountDown() : host.Admit();
      stopping.get();
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(host.Events().size(), eventsWhenStopped.load());
      // Unregistering leaves the test's reference in place; in the other case the stopping thread
      // has already given it back.
      if (stopper == Stopper::Unregister) provider->Release();
      EXPECT_TRUE(script.destroyed);
    }
  }
}

// A host that takes one event at a time, as one with a single queue would: an event waits at its door while another is
// inside. It answers the first notification of a kind with a call from inside it, and turns a waiting event away only
// after so long that nothing that waits for it can be meant to.
class SerialHost final : public Ovr::IFramework {
 public:
  // Three seconds against the one second allowed for an answer: a stop that waited for the event
  // at the door would fail both that check and the count of events turned away.
  static constexpr auto kPatience = 3s;

  void AnswerFirst(std::string kind, std::function<void()> answer) {
    const std::lock_guard lock(m_Mutex);
    m_Kind = std::move(kind);
    m_Answer = std::move(answer);
  }

  [[nodiscard]] std::chrono::steady_clock::duration AnswerTook() const {
    const std::lock_guard lock(m_Mutex);
    return m_AnswerTook;
  }
  [[nodiscard]] size_t Samples() const {
    const std::lock_guard lock(m_Mutex);
    return m_Samples;
  }
  [[nodiscard]] size_t TurnedAway() const {
    const std::lock_guard lock(m_Mutex);
    return m_TurnedAway;
  }
  [[nodiscard]] bool WaitForSamples(size_t count) const {
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, 30s, [&] { return m_Samples >= count; });
  }

  void SendEvent(const std::string& event, int32_t flag) override {
    std::unique_lock lock(m_Mutex);
    // Counted on arrival, before the wait, so the answering thread can tell that a sampling event
    // stands at the door.
    if (flag == Ovr::kSamplingFlag) ++m_Knocks;
    m_Changed.notify_all();
    // The wait gives up the mutex, so others can still arrive and the event inside can leave. An
    // event that runs out of patience is counted and dropped.
    if (!m_Changed.wait_for(lock, kPatience, [this] { return !m_Busy; })) {
      ++m_TurnedAway;
      return;
    }
    m_Busy = true;
    if (flag == Ovr::kSamplingFlag) ++m_Samples;
    std::function<void()> answer;
    // Taking the answer out of its member makes it run once only, even if more notifications of
    // the kind follow.
    if (m_Answer && json::parse(event).contains(m_Kind)) answer = std::exchange(m_Answer, nullptr);
    if (answer) {
      // The answer comes while a sampling event waits at the door.
      const size_t knocks = m_Knocks;
      // m_Busy stays set during this wait, so the event that knocks cannot come in.
      EXPECT_TRUE(m_Changed.wait_for(lock, 30s, [&] { return m_Knocks > knocks; }));
      // The answer runs without the mutex, since the call that it makes may last and other threads
      // need the mutex to knock or give up.
      lock.unlock();
      const auto start = std::chrono::steady_clock::now();
      answer();
      const auto took = std::chrono::steady_clock::now() - start;
      lock.lock();
      m_AnswerTook = took;
    }
    m_Busy = false;
    m_Changed.notify_all();
  }

  void CreateChildProvider(const std::string&, const std::string&, const std::string&) override {
    throw Ovr::ProviderException("no child", 50000);
  }

  std::string GetProviderName() override { return "Serial"; }

 private:
  mutable std::mutex m_Mutex;
  mutable std::condition_variable m_Changed;
  bool m_Busy = false;
  size_t m_Knocks = 0;
  size_t m_Samples = 0;
  size_t m_TurnedAway = 0;
  std::string m_Kind;
  std::function<void()> m_Answer;
  std::chrono::steady_clock::duration m_AnswerTook{};
};

// A notification is sent on the host's thread ("NamespaceChanged", as a provider is constructed) or on one of the
// module's own ("NodeException", for a child that failed). A host that takes one event at a time and stops another
// provider's sampling from inside it has that worker's event waiting at its door: a stop that waited for that event
// would wait for ever, here until the host turns the event away.
TEST(Stop, InsideANotificationWaitsForTheWorkersEventOnlyBriefly) {
  enum class Stopper { Unregister, LastRelease };
  // The child in the second configuration cannot be created, as this host throws for it, and that
  // failure is what sends the "NodeException".
  const struct {
    const char* kind;
    const char* configuration;
  } notifications[] = {
      {"NamespaceChanged", "{}"},
      {"NodeException", R"({"children": [{"name": "A", "class": "B"}]})"},
  };
  for (const auto& notification : notifications) {
    for (const Stopper stopper : {Stopper::Unregister, Stopper::LastRelease}) {
      SCOPED_TRACE(testing::Message() << notification.kind << ", stop " << static_cast<int>(stopper));
      SerialHost host;
      Script script;
      auto* sampled = new Ovr::ProviderBase(std::make_unique<TestProvider>(&host, script, kDataOnly, "{}", kNoMinimum));
      sampled->AddRef();
      sampled->RegisterEvent("Core", nullptr, nullptr, Every(0));
      ASSERT_TRUE(host.WaitForSamples(1));
      // Set only now because constructing `sampled` announces a schema itself and would have used
      // up the answer.
      host.AnswerFirst(notification.kind, [&] {
        stopper == Stopper::Unregister ? sampled->UnregisterEvent("Core") : static_cast<void>(sampled->Release());
      });

      Script otherScript;
      auto* other = new Ovr::ProviderBase(
          std::make_unique<TestProvider>(&host, otherScript, kDataOnly, notification.configuration, kNoMinimum));
      other->AddRef();
      // The only reference goes again, so `other` is destroyed before the figures are read.
      other->Release();

      EXPECT_LT(host.AnswerTook(), 1s);
      EXPECT_EQ(host.TurnedAway(), 0U);
      // The event that waited at the door may come in after the stop; nothing after it.
      std::this_thread::sleep_for(30ms);
      // Two readings 30 ms apart: one late event may come in before the first, but a worker still
      // running at interval 0 would raise the second.
      const size_t samples = host.Samples();
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(host.Samples(), samples);
      if (stopper == Stopper::Unregister) sampled->Release();
      EXPECT_TRUE(script.destroyed);
    }
  }
}

// The flag values are the host's contract, whatever the module's constants say: 0 for notifications, 1 for samples.
TEST(Flags, AreZeroForNotificationsAndOneForSamplingEvents) {
  RecordingHost host;
  Script script;
  auto* provider = new Ovr::ProviderBase(std::make_unique<TestProvider>(
      &host, script, kDataOnly, R"({"children": [{"name": "A", "class": "B"}]})", kNoMinimum));
  provider->AddRef();
  const size_t notifications = host.Events().size();
  provider->RegisterEvent("Limit", nullptr, nullptr, Every(kOnce));
  ASSERT_TRUE(host.WaitForEvents(notifications + 1));
  // The last Release stops the worker, so the list of events is read after sampling has ended.
  provider->Release();

  std::map<std::string, std::vector<int32_t>> flagsByKind;
  for (const auto& [text, flag] : host.Events()) {
    const json event = json::parse(text);
    ASSERT_EQ(event.size(), 1U) << text;
    // A sample is keyed by its path, here Limit, and a notification by its kind. For the sample
    // the trigger type is used, so that it is filed under "Sampling".
    const std::string kind =
        event.begin().key() == "Limit" ? event.at("Limit").at("TriggerType").get<std::string>() : event.begin().key();
    if (kind == "NamespaceChanged") {
      EXPECT_TRUE(event.at(kind).contains("ProviderSchemaChanged")) << text;
    }
    flagsByKind[kind].push_back(flag);
  }
  const auto allZero = testing::AllOf(testing::Not(IsEmpty()), testing::Each(0));
  // The map is sorted by key, so the kinds must be listed in alphabetical order. Schema changes
  // may be several, the other two exactly one each.
  EXPECT_THAT(flagsByKind,
              ElementsAre(testing::Pair("NamespaceChanged", allZero), testing::Pair("NodeException", ElementsAre(0)),
                          testing::Pair("Sampling", ElementsAre(1))));
}

TEST_F(Events, ManyThreadsShareOneProvider) {
  // Halfway through, the document would fail its schema.
  script.refresh = [](json& data) {
    // Leaves the document half written for a moment. A reader let in now would find a string under
    // Core, and the request for Core.1 in another thread would fail.
    data["Core"] = "half done";
    std::this_thread::yield();
    data["Core"] = {1, 2};
  };
  std::vector<std::future<void>> threads;
  for (uint32_t thread = 0; thread < 6; ++thread) {
    threads.push_back(std::async(std::launch::async, [&, thread] {
      // Three threads share each path, so they keep replacing and stopping one another's workers.
      const std::string path = thread % 2 == 0 ? "Core" : "Limit";
      for (uint32_t round = 0; round < 40; ++round) {
        Register(path, Every(1));
        EXPECT_EQ(provider->GetData("Core.1"), "2");
        EXPECT_EQ(provider->GetChildren(""), R"([{"Core":"array"},{"Limit":"number"}])");
        // Each thread and round asks for a different unknown type, for example 6 + 2 * 100 + 5 =
        // 211. A lookup that added entries would change the shared table while others read it.
        EXPECT_EQ(provider->GetSchema("", 6 + thread * 100 + round), "null");
        provider->SetValue("Limit", true);
        // The last round, 39, is odd, so each thread ends by unregistering. Whichever finishes
        // last, its path has no worker left, as the check for further samples requires.
        if (round % 2 == 1) provider->UnregisterEvent(path);
      }
    }));
  }
  // Rethrows here whatever a thread threw.
  for (auto& thread : threads) thread.get();
  ExpectNoMoreSamples();
  EXPECT_THAT(host.Samples(), testing::Each(testing::Not(testing::HasSubstr("half done"))));
}

}  // namespace
