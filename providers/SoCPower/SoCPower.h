// Graphics, core and platform power in milliwatts, as texts. It has no row in the factory table.
// Refreshes of all its objects run one at a time, on any thread.
#pragma once

#include <string>

#include "Status.h"
#include "TorvikBase.h"

namespace Ovr {

class SoCPower final : public TorvikBase {
 public:
  SoCPower(IFramework* framework, const std::string& configuration);

  // Throws OvrException when the platform power cannot be read.
  void GetData(const std::string& path) override;

 private:
  static Status_t CapturePower(nlohmann::json& document);
};

}  // namespace Ovr
