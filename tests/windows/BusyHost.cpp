// A host that exits while its providers are alive, their workers run and its other threads are inside the module.
//   BusyHost MILLISECONDS STATUS

#include <cstdlib>
#include <thread>

#include "FakeFramework.h"
#include "Redirection.h"
#include "ShippedMachines.h"
#include "Simulator.h"

int main(int argc, char** argv) {
  if (argc != 3) return EXIT_FAILURE;
  const host::LoadedModule module(host::ProgramFolder() / "TorvikProvider.dll");
  host::RedirectImports(module);
  sim::Boot(sim::LoadMachineFile(ShippedMachineFile("laptop")));

  IProviderApi* api = MODULE_EXPORT(module, ProviderApiCreate)();
  // Never deleted: the detached threads below hold copies of this pointer and go on using it until
  // the process ends.
  auto* framework = new FakeFramework;
  for (const char* className : {"kCPUPerformance", "kCPUPerformance_Info"}) {
    Ovr::IProvider* provider = api->CreateProvider(framework, className, "{}");
    // No Release matches this reference, as the thread below calls the provider without end.
    provider->AddRef();
    provider->RegisterEvent("Core", nullptr, nullptr, R"({"body": {"TriggerSampling": {"SamplingInterval": 1}}})");
    std::thread([=] {
      for (;;) provider->GetData("");
    }).detach();
  }
  std::thread([=] {
    for (;;) {
      Ovr::IProvider* provider = api->CreateProvider(framework, "kCPUPerformance_Info", "{}");
      // Here the reference is given back at once, unlike those above.
      provider->AddRef();
      provider->Release();
    }
  }).detach();

  if (!framework->WaitForSamples(2)) return EXIT_FAILURE;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[1])));
  // Unlike a return from main, this leaves main's locals undestroyed, module among them, while
  // static destructors run beside the detached threads. Arguments 20 and 7 mean a 20 ms wait, then
  // status 7.
  std::exit(std::atoi(argv[2]));
}
