// The exports, but for GetDllProperties.
#include "FactoryTable.h"
#include "Manifest.h"
#include "OvrExports.h"
#include "ProviderApi.h"
#include "SdkVersion.h"

namespace {
constexpr uint32_t kApiRevision = 5;
constexpr uint32_t kBuildType = 0x400;
constexpr int kVersionPartBits = 16;
}  // namespace

IProviderApi* ProviderApiCreate() { return new Ovr::ProviderApi(Ovr::ProviderManifest, Ovr::FactoryTable()); }

void ProviderApiDestroy(IProviderApi* api) { delete api; }

uint32_t ProviderApiRevision() { return kApiRevision; }

uint64_t GetDllVersion() {
  uint64_t version = 0;
  for (const uint16_t part : kSdkVersion) version = (version << kVersionPartBits) | part;
  return version;
}

uint32_t GetDllBuildType() { return kBuildType; }
