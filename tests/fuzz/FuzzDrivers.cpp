// The answers of the three drivers. The input's first byte picks the machine and what is done on it; the rest is a
// list of changes to the answers that the simulator gives.

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "CpuPerformance.h"
#include "CpuPerformanceInfo.h"
#include "FakeFramework.h"
#include "OsProcessors.h"
#include "ProviderBase.h"
#include "ShippedMachines.h"
#include "Simulator.h"
#include "ULVTTelemetryWrapper.h"

namespace {

struct Change {
  uint8_t skip;   // answers to let through since the previous change
  uint8_t place;  // the 32-bit field to overwrite, or kByteCount
  uint8_t value[sizeof(uint32_t)];
};
constexpr uint8_t kByteCount = 0xFF;

class Tamperer {
 public:
  explicit Tamperer(std::span<const uint8_t> changes) : m_Changes(changes) {}

  void operator()(uint32_t /*code*/, std::span<uint8_t> output, uint32_t& returned) {
    for (Change change; m_Changes.size() >= sizeof(change); m_Changes = m_Changes.subspan(sizeof(change))) {
      std::memcpy(&change, m_Changes.data(), sizeof(change));
      if (m_Skipped++ < change.skip) return;
      m_Skipped = 0;
      const size_t fields = output.size() / sizeof(uint32_t);
      void* target = &returned;
      if (change.place != kByteCount && fields != 0) target = &output[change.place % fields * sizeof(uint32_t)];
      std::memcpy(target, change.value, sizeof(change.value));
    }
  }

 private:
  std::span<const uint8_t> m_Changes;
  size_t m_Skipped = 0;
};

std::vector<sim::Machine> LoadMachines() {
  std::vector<sim::Machine> machines;
  // The current driver with XML and with JSON, the legacy driver, and the oldest way to find the topology.
  for (const char* name : {"umy", "fej", "ywk", "desktop"}) {
    sim::Machine& machine = machines.emplace_back(sim::LoadMachineFile(ShippedMachineFile(name)));
    for (const sim::Region& region : machine.telemetry.regions) {
      machine.telemetry.samplers.push_back({.id = region.guid, .keys = {3, 0, 1}});
    }
  }
  // With a base clock, frequencies are measured the other way.
  machines[0].pci[{0, 0x48}] = 0xFED10001;
  machines[0].memory[0xFED15F60] = 100'000;
  return machines;
}

// No exception may come out of a data request.
void RunProviders() {
  FakeFramework host;
  Ovr::ProviderBase performance(std::make_unique<Ovr::kCPUPerformance>(&host, "{}"));
  Ovr::ProviderBase info(std::make_unique<Ovr::kCPUPerformanceInfo>(&host, "{}"));
  performance.GetData("");
  info.GetData("");
}

void RunSamplers(ULVTelemetry& telemetry) {
  ULVSamplerMetaData metaData;
  telemetry.GetULVSamplerMetaData(metaData);
  std::vector<std::string> metrics;
  telemetry.GetSamplableMetrics(metrics);
  ULVSamplerConfig wanted{.sampleSets = 3};
  for (const std::string& metric : metrics) wanted.selectionNames.at(wanted.selectionCount++) = metric;
  ULVSamplerConfig accepted;
  try {
    telemetry.ConfigureULVSampling(wanted, true, accepted);
  } catch (const std::invalid_argument&) {
    // How it refuses the samples of a JSON decoder file, which a sampler with the id 0 claims.
  }
  telemetry.StartULVSampling();

  uint64_t count = 0;
  DecodedSampleRecord* groups = nullptr;
  ULVSampleRecord* samples = nullptr;
  ULVSampleRecord* rawSamples = nullptr;
  telemetry.GetULVSampledData(&count, &groups, &count, &samples);
  telemetry.GetULVSampledRawData(&count, &rawSamples);
  for (void* buffer : std::initializer_list<void*>{groups, samples, rawSamples}) {
    telemetry.FreeULVTelemetryBuffer(buffer, 1);
  }
  telemetry.StopULVSampling();
}

void RunTelemetry() {
  const uint8_t flags = kULVFindCurrentDriver;
  ULVTelemetry* telemetry = ULVTTelemetryWrapper::AcquireInstance(&flags);
  if (telemetry == nullptr) return;
  uint64_t count = 0;
  telemetry->FreeULVTelemetryBuffer(telemetry->GetAllULVTelemetryData(&count), 1);
  ULVTelemetryHeaderInfo header;
  telemetry->GetULVTelemetryHeaderInfo(header);
  RunSamplers(*telemetry);
  ULVTTelemetryWrapper::ReleaseInstance(telemetry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<sim::Machine> machines = LoadMachines();
  if (size == 0) return 0;
  sim::Boot(machines[data[0] / 2 % machines.size()]);
  osInitProcessorGroupTable();
  sim::OnAnswer(Tamperer({data + 1, size - 1}));
  if (data[0] % 2 == 0) {
    RunProviders();
  } else {
    RunTelemetry();
  }
  Ovr::TorvikBase::ReleaseSharedState();
  if (sim::OpenHandles() != 0 || sim::StaleHandleUses() != 0) std::abort();
  return 0;
}
