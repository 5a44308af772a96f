#include <windows.h>

#include <cstdio>

#include "OvrExceptions.h"
#include "OvrExports.h"

struct Framework final : Ovr::IFramework {
  void SendEvent(const std::string& /*event*/, int32_t /*flag*/) override {}
  void CreateChildProvider(const std::string&, const std::string&, const std::string&) override {}
  std::string GetProviderName() override { return "Info"; }
};

template <class Function>
Function* Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

int main() try {
  HMODULE module = LoadLibraryW(L"TorvikProvider.dll");
  if (module == nullptr) return 1;
  IProviderApi* api = Find<decltype(ProviderApiCreate)>(module, "ProviderApiCreate")();

  Framework framework;
  Ovr::IProvider* provider = api->CreateProvider(&framework, "kCPUPerformance_Info", "{}");
  provider->AddRef();
  std::puts(provider->GetData("").c_str());
  provider->Release();

  Find<decltype(ProviderApiDestroy)>(module, "ProviderApiDestroy")(api);
} catch (const Ovr::OvrException& error) {
  std::fprintf(stderr, "%s (code %d)\n", error.what(), error.GetCode());
  return 1;
}
