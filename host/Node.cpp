#include "Node.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "OvrExceptions.h"

namespace host {

Node::Node(IProviderApi& api, std::string className) : m_ClassName(std::move(className)) {
  const nlohmann::json configuration = {{"name", m_ClassName}, {"class", m_ClassName}};
  m_Provider = api.CreateProvider(this, m_ClassName, configuration.dump());
  m_Provider->AddRef();
}

Node::~Node() {
  m_Provider->Shutdown();
  m_Provider->Release();
}

std::string Node::NextSample() {
  std::unique_lock lock(m_Mutex);
  m_SampleArrived.wait(lock, [this] { return !m_Samples.empty(); });
  std::string sample = std::move(m_Samples.front());
  m_Samples.pop_front();
  return sample;
}

void Node::SendEvent(const std::string& event, int32_t flag) {
  if (flag != Ovr::kSamplingFlag) return;
  const std::lock_guard lock(m_Mutex);
  m_Samples.push_back(event);
  m_SampleArrived.notify_one();
}

// This host's configurations list no children.
void Node::CreateChildProvider(const std::string& className, const std::string&, const std::string&) {
  throw Ovr::ProviderNotFoundException("No child node of class " + className, Ovr::kCodeFramework);
}

}  // namespace host
