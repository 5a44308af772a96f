// The creation of a node's children, which the host does on the parent's request.
#include <future>

#include "HostEvents.h"
#include "JsonBuilding.h"
#include "JsonInput.h"
#include "ProviderBase.h"
#include "Rethrow.h"

namespace Ovr {

using nlohmann::json;

void ProviderBase::CreateChildren() const {
  // These futures wait in their destructors, so no task outlives this function however it ends.
  std::vector<std::future<void>> tasks;
  for (const json& child : MemberOrNull(m_Delegate->GetConfig(), "children")) {
    auto name = MemberOrNull(child, "name").get<std::string>();
    auto className = MemberOrNull(child, "class").get<std::string>();
    tasks.push_back(std::async(std::launch::async, &ProviderBase::CreateChildTask, this, std::move(className),
                               std::move(name), child));
  }

  try {
    for (auto& task : tasks) task.get();
  } catch (...) {
    RethrowAsDeclaredType();
  }
}

void ProviderBase::CreateChildTask(const std::string& className, const std::string& name,
                                   const json& configuration) const {
  IFramework* framework = m_Delegate->GetFramework();
  try {
    framework->CreateChildProvider(className, name, configuration.dump());
  } catch (const LimitExceededException& error) {
    throw LimitExceededException(error);
  } catch (const OvrException&) {
    ReportNodeException(framework, className, "Failed to create child instance");
  }
}

void ProviderBase::ReportNodeException(IFramework* framework, const std::string& node, const std::string& message) {
  // Member by member: a value built from an initializer list leaks what it holds when an allocation fails in it.
  json report = json::object();
  const DismantledAtEnd dismantled(report);
  json& exception = AsContainer(report["NodeException"], json::value_t::object);
  exception["Node"] = node;
  exception["Exception"] = message;
  if (framework != nullptr) SendToHost(*framework, report.dump(), kNotificationFlag);
}

}  // namespace Ovr
