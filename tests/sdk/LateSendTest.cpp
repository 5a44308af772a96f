// A sampling thread that is held up after it has made its event, for longer than a stop from inside a send waits for
// it, as a starved thread may be. The program defines the pause that the worker makes before its last look at the
// stop, in place of the library's, and can keep one worker waiting there.
#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "Latch.h"
#include "SamplingWorker.h"
#include "TestProvider.h"

namespace {

struct HeldSend {
  std::atomic<bool> armed = false;
  Latch reached{1};
  Latch resume{1};
  // Counted down when the held thread ends, after whatever it did once it was let go.
  Latch finished{1};
#ifdef _WIN32
  // The held thread, which the program waits for before it ends. Under Wine, a program whose last thread ends just as
  // another ends the program may be killed by Wine's server before it exits, and its status is lost.
  HANDLE thread = nullptr;
#endif
};

// The worker may still be on its way out of the latches when the program ends.
HeldSend& g_Held = *new HeldSend;

// Counts the sends that reach the sampled host once it is gone: a build without the address sanitizer would not see
// the call on the freed object, but the stale call still counts here.
std::atomic<bool> g_HostGone = false;
std::atomic<int> g_SendsToTheGoneHost = 0;

struct ThreadEnd {
  ThreadEnd() = default;
  ThreadEnd(const ThreadEnd&) = delete;
  ThreadEnd& operator=(const ThreadEnd&) = delete;
  ~ThreadEnd() { g_Held.finished.CountDown(); }
};

}  // namespace

void Ovr::BeforeSamplingSend() {
  if (!g_Held.armed.exchange(false)) return;
  thread_local const ThreadEnd end;
#ifdef _WIN32
  g_Held.thread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
#endif
  g_Held.reached.CountDown();
  g_Held.resume.Wait();
}

namespace {

#ifdef _WIN32
// Far longer than a thread that has been let go takes to end.
constexpr DWORD kHeldThreadEndMs = 10000;
#endif

// An interval that no test sees the end of.
constexpr const char* kOnceAnHour = R"({"body": {"TriggerSampling": {"SamplingInterval": 3600000}}})";

// The sampled provider's host, which counts what reaches it after it is gone.
class SampledHost final : public Ovr::IFramework {
 public:
  void SendEvent(const std::string& /*event*/, int32_t /*flag*/) override {
    if (g_HostGone) ++g_SendsToTheGoneHost;
  }
  void CreateChildProvider(const std::string&, const std::string&, const std::string&) override {}
  std::string GetProviderName() override { return "Sampled"; }
};

// A host that answers its first notification with a call from inside it.
class AnsweringHost final : public Ovr::IFramework {
 public:
  explicit AnsweringHost(std::function<void()> answer) : m_Answer(std::move(answer)) {}

  void SendEvent(const std::string& /*event*/, int32_t flag) override {
    if (flag == Ovr::kNotificationFlag && m_Answer) std::exchange(m_Answer, nullptr)();
  }
  void CreateChildProvider(const std::string&, const std::string&, const std::string&) override {}
  std::string GetProviderName() override { return "Answering"; }

 private:
  std::function<void()> m_Answer;
};

// The host lets go of the sampled provider from inside a notification, which waits for the worker's send only a
// moment, and frees that provider's framework as soon as the last Release has returned, as it may. The worker, let go
// after that, must not call the freed framework: the address sanitizer would see the call.
TEST(LateSend, NoSendBeginsOnceTheLastReleaseHasReturned) {
  auto* sampledHost = new SampledHost();
  Script script;
  auto* sampled = new Ovr::ProviderBase(std::make_unique<TestProvider>(sampledHost, script));
  sampled->AddRef();
  g_Held.armed = true;
  sampled->RegisterEvent("Core", nullptr, nullptr, kOnceAnHour);
  g_Held.reached.Wait();

  AnsweringHost stopper([&] {
    EXPECT_EQ(sampled->Release(), 0U);
    delete sampledHost;
    g_HostGone = true;
  });
  Script otherScript;
  auto* other = new Ovr::ProviderBase(std::make_unique<TestProvider>(&stopper, otherScript));
  other->AddRef();
  other->Release();
  EXPECT_TRUE(script.destroyed);

  g_Held.resume.CountDown();
  g_Held.finished.Wait();
  EXPECT_EQ(g_SendsToTheGoneHost, 0);
#ifdef _WIN32
  ASSERT_NE(g_Held.thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(g_Held.thread, kHeldThreadEndMs), WAIT_OBJECT_0)
      << "the held thread did not end within " << kHeldThreadEndMs << " ms";
  CloseHandle(g_Held.thread);
#endif
}

}  // namespace
