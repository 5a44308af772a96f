// Utilisation and memory figures of each neural processing unit. It has no row in the factory table.
// Refreshes of all its objects run one at a time, on any thread.
#pragma once

#include <map>
#include <string>

#include "TorvikBase.h"

namespace Ovr {

class NPUPerformanceStats final : public TorvikBase {
 public:
  NPUPerformanceStats(IFramework* framework, const std::string& configuration);

  void GetData(const std::string& path) override;

 private:
  static nlohmann::json EmptyDocument();
  void BuildCounterSpecs();

  std::map<std::string, PerfCounterSpec> m_Metrics;  // by member name; constant after construction
};

}  // namespace Ovr
