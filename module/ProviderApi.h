// The object through which a host reads the manifest and creates providers. Any thread may call it.
#pragma once

#include <memory>
#include <string>

#include "OvrInterfaces.h"
#include "ProviderFactory.h"

namespace Ovr {

class ProviderApi : public IProviderApi {
 public:
  // `factories` must outlive the object.
  ProviderApi(std::string manifest, const ProviderFactoryMap& factories);
  ~ProviderApi() override;

  uint32_t GetManifest(char* buffer, uint32_t* size) override;
  IProvider* CreateProvider(IFramework* framework, const std::string& className,
                            const std::string& configuration) override;

 private:
  struct Impl;
  const std::unique_ptr<const Impl> m_Impl;
};

}  // namespace Ovr
