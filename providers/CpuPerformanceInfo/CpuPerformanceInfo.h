// The provider "kCPUPerformance_Info": throttling, utilisation and core type of every logical processor.
// Refreshes of all its objects run one at a time, on any thread.
#pragma once

#include <string>

#include "TorvikBase.h"

namespace Ovr {

class kCPUPerformanceInfo final : public TorvikBase {
 public:
  kCPUPerformanceInfo(IFramework* framework, const std::string& configuration);

  void GetData(const std::string& path) override;

 private:
  using Cores = nlohmann::json::array_t;

  static Cores ResetCoreFields();
  void CaptureUtilizationAndThrottling(Cores& cores);

  PerfCounterSpec m_UtilizationCounter;
};

}  // namespace Ovr
