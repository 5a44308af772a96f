// A host for providers under test, which records what they ask of it. Any thread may use it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OvrInterfaces.h"

class FakeFramework final : public Ovr::IFramework {
 public:
  static constexpr const char* kProviderName = "TestNode";

  struct Child {
    std::string className;
    std::string name;
    std::string configuration;

    bool operator==(const Child&) const = default;
  };

  // Hooks run on the provider's thread, after the call has been recorded and without a lock. They may throw.
  void OnSample(std::function<void(const std::string& event)> hook);
  void OnChild(std::function<void(const Child& child)> hook);

  // The events sent with the notification flag and with the sampling flag, in the order of their arrival.
  [[nodiscard]] std::vector<std::string> Notifications() const;
  [[nodiscard]] std::vector<std::string> Samples() const;
  [[nodiscard]] std::vector<Child> Children() const;

  // Until `count` samples have arrived in all; false when that takes so long that they never will.
  [[nodiscard]] bool WaitForSamples(size_t count) const;

  void SendEvent(const std::string& event, int32_t flag) override;
  void CreateChildProvider(const std::string& className, const std::string& name,
                           const std::string& configuration) override;
  std::string GetProviderName() override { return kProviderName; }

 private:
  mutable std::mutex m_Mutex;
  mutable std::condition_variable m_SampleArrived;
  std::vector<std::string> m_Notifications;
  std::vector<std::string> m_Samples;
  std::vector<Child> m_Children;
  std::function<void(const std::string&)> m_OnSample;
  std::function<void(const Child&)> m_OnChild;
};
