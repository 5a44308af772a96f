// Many threads at once. The thread sanitizer judges the locking, and the test's time-out any deadlock.

#include <atomic>
#include <random>
#include <thread>

#include "ProviderFixture.h"

namespace {

constexpr const char* kMachine = "umy";
constexpr const char* kEverySecond = R"({"body": {"TriggerSampling": {"SamplingInterval": 1000}}})";

class Load : public ProviderFixture {
 protected:
  Provider MakeEither(bool performance) {
    return performance ? Make<Ovr::kCPUPerformance>() : Make<Ovr::kCPUPerformanceInfo>();
  }

  // Works on a provider of its own, which comes and goes, and on the shared one if there is one.
  void Work(unsigned seed, const Provider& shared) {
    constexpr int kSteps = 60;
    std::mt19937 random(seed);
    bool ownIsPerformance = false;
    Provider own;
    for (int step = 0; step < kSteps; ++step) {
      if (!own) own = MakeEither(ownIsPerformance = random() % 4 == 0);
      const bool useShared = shared && random() % 2 == 0;
      const Provider& provider = useShared ? shared : own;
      switch (random() % 5) {
        case 0:
          provider->RegisterEvent("Core", nullptr, nullptr, kEverySecond);
          break;
        case 1:
          provider->UnregisterEvent("Core");
          break;
        case 2:
          own.reset();
          break;
        default:
          EXPECT_EQ(Get(provider), useShared || ownIsPerformance ? m_Performance : m_Info);
      }
    }
  }

  void RunThreads(const Provider& shared) {
    constexpr unsigned kThreads = 8;
    std::atomic<bool> done = false;
    std::thread resumes([&] {
      for (; !done; std::this_thread::sleep_for(std::chrono::milliseconds(1))) Resume();
    });
    std::vector<std::thread> threads;
    for (unsigned seed = 0; seed < kThreads; ++seed) threads.emplace_back([&, seed] { Work(seed, shared); });
    for (std::thread& thread : threads) thread.join();
    done = true;
    resumes.join();

    EXPECT_FALSE(m_Host.Samples().empty());
    for (const std::string& event : m_Host.Samples()) {
      const Json value = Json::parse(event)["Core"]["CurrentValue"];
      EXPECT_TRUE(value == m_Performance["Core"] || value == m_Info["Core"]) << event;
    }
  }

  const Json m_Info = ExpectedInfo(kMachine);
  const Json m_Performance = ExpectedPerformance(kMachine);
};

TEST_F(Load, ThreadsShareAProvider) {
  Boot(Shipped(kMachine));
  RunThreads(Make<Ovr::kCPUPerformance>());
}

// Here the threads also race for the platform's start, and the sampling stops and starts again and again.
TEST_F(Load, ProvidersComeAndGo) {
  Boot(Shipped(kMachine));
  RunThreads(nullptr);
}

}  // namespace
