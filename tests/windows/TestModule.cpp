/*
 * Exports a provider whose one class reports the number of active processors, and a table of
 * system functions whose addresses are taken inside this module.
 */
#include "TestModule.h"

#include <cstdio>

#include "OvrExports.h"
#include "ProviderBase.h"
#include "TextBuffer.h"

namespace {

class Probe : public Ovr::ProviderDelegate {
 public:
  Probe(Ovr::IFramework* framework, const std::string& configuration)
      : ProviderDelegate(framework, {{Ovr::SchemaType::DATA, R"({"properties": {"Processors": {}}})"}}, configuration,
                         "{}") {
    // Null until GetData puts the number in its place.
    GetDataDocument()["Processors"] = nullptr;
  }

  void GetData(const std::string&) override {
    std::printf("the module's own words\n");
    // Held to the end of the scope, so that it covers the write.
    const auto lock = LockDataDocument();
    GetDataDocument()["Processors"] = sys::ActiveProcessorCount(sys::kAllGroups);
  }
};

class Api : public IProviderApi {
  uint32_t GetManifest(char* buffer, uint32_t* size) override {
    return Ovr::CopyToBuffer(R"({"body": {"Probe": {}}})", buffer, *size);
  }

  Ovr::IProvider* CreateProvider(Ovr::IFramework* framework, const std::string&,
                                 const std::string& configuration) override {
    return new Ovr::ProviderBase(std::make_unique<Probe>(framework, configuration));
  }
};

}  // namespace

IProviderApi* ProviderApiCreate() { return new Api(); }

// Deleted by the module that allocated it, so both use the same heap.
void ProviderApiDestroy(IProviderApi* api) { delete api; }

const SystemFunctions* GetSystemFunctions() {
  // Built once, so the pointer stays valid while the module is loaded.
  static const SystemFunctions functions;
  return &functions;
}
