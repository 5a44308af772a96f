// How a provider class becomes an object that a host can hold.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "OvrInterfaces.h"
#include "ProviderBase.h"

namespace Ovr {

using ProviderFactory = IProvider* (*)(IFramework* framework, const std::string& configuration);
// By class name.
using ProviderFactoryMap = std::map<std::string, ProviderFactory>;

// `Provider` is a ProviderDelegate, unless it implements the host's interface itself.
template <class Provider>
IProvider* CreateProviderInstance(IFramework* framework, const std::string& configuration) {
  auto provider = std::make_unique<Provider>(framework, configuration);
  if constexpr (std::is_base_of_v<IProvider, Provider>) {
    return provider.release();
  } else {
    return new ProviderBase(std::move(provider));
  }
}

}  // namespace Ovr
