// The provider classes that a host can create. The table never changes, so any thread may read it.
#pragma once

#include "ProviderFactory.h"

namespace Ovr {

const ProviderFactoryMap& FactoryTable();

}  // namespace Ovr
