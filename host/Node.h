// One provider, and the framework as that provider sees it. The provider's threads call the framework; one thread of
// the host calls the rest.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "OvrInterfaces.h"

namespace host {

class Node final : private Ovr::IFramework {
 public:
  // The node is named after its class.
  Node(IProviderApi& api, std::string className);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();

  Ovr::IProvider* operator->() const { return m_Provider; }

  // Waits for the next sampling event.
  std::string NextSample();

 private:
  void SendEvent(const std::string& event, int32_t flag) override;
  void CreateChildProvider(const std::string& className, const std::string& name,
                           const std::string& configuration) override;
  std::string GetProviderName() override { return m_ClassName; }

  const std::string m_ClassName;
  std::mutex m_Mutex;
  std::condition_variable m_SampleArrived;
  std::deque<std::string> m_Samples;
  Ovr::IProvider* m_Provider = nullptr;
};

}  // namespace host
