// What a data request costs, against the floor of building its document and serialising it once. The simulator's work
// is part of the figures; its clock makes the required waits take no time.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "CpuPerformance.h"
#include "CpuPerformanceInfo.h"
#include "FakeFramework.h"
#include "OsProcessors.h"
#include "ProviderBase.h"
#include "Simulator.h"
#include "TempFolder.h"

namespace {

using Json = nlohmann::json;

constexpr uint32_t kSmall = 22;
constexpr uint32_t kLarge = 2047;
constexpr size_t kTelemetryWords = 512;

// Platform KVD has samples for each processor, and reports every processor however many there are.
constexpr uint32_t kSignature = 0xB06A2;
constexpr uint32_t kGuid = 0x77;
constexpr int kSampledProcessors = 24;

std::string DecoderFile() {
  Json region;
  size_t offset = 0;
  const auto add = [&](const std::string& group, int number, const std::string& prefix, const char* type, int lsb) {
    const std::string name = prefix + std::to_string(number);
    region["transformations_mapping"][group + '[' + std::to_string(number) + "]." + name] = nullptr;
    region["samples"][name] = {{"sampleID", name}, {"datatypeID", type}, {"offset", offset},
                               {"lsb", lsb},       {"msb", lsb + 7},     {"size", 8}};
  };
  for (int processor = 0; processor < kSampledProcessors; ++processor, offset += sizeof(uint64_t)) {
    add("IA_EFFICIENT_FREQUENCY_CORE", processor, "IaPe_", "tratio_100", 0);
    add("IA_SCALABILITY", processor, "Core", "tscalability", 8);
    if (processor % 2 != 0) continue;
    add("MODULE_WORKPOINT", processor / 2, "Voltage_", "twp_volts", 16);
    add("MODULE_WORKPOINT", processor / 2, "Current_", "tps_icc", 24);
    add("MODULE_WORKPOINT", processor / 2, "PsOverride_", "tgeneric_sample", 32);
  }
  return Json({{"region", region}}).dump();
}

// Both providers on a hybrid machine in which a little over half of the processors are performance-core threads.
class Session {
 public:
  explicit Session(uint32_t processors) {
    const uint32_t cores = processors * 3 / 11;
    sim::Machine machine = sim::MakeMachine(
        {.cores = {{cores, 2, sim::kPerformanceCore}, {processors - 2 * cores, 1, sim::kEfficientCore}},
         .signature = kSignature});
    m_Folder.Write("Dependencies/0x77_kvd.json", DecoderFile());
    machine.telemetry = {.currentDriver = true, .installPath = m_Folder.Path(), .regions = {{.guid = kGuid}}};
    for (uint64_t word = 0; word < kTelemetryWords; ++word) {
      machine.telemetry.regions[0].words.push_back(0x01'28'C8'80'14 + word * 0x01'01'01'01);
    }
    Ovr::TorvikBase::ReleaseSharedState();
    sim::Boot(std::move(machine));
    osInitProcessorGroupTable();
    m_Info = std::make_unique<Ovr::ProviderBase>(std::make_unique<Ovr::kCPUPerformanceInfo>(&m_Host, "{}"));
    m_Performance = std::make_unique<Ovr::ProviderBase>(std::make_unique<Ovr::kCPUPerformance>(&m_Host, "{}"));

    // A document with holes would be cheaper than the real thing.
    for (const bool performance : {false, true}) {
      const std::string text = Request(performance);
      if (Json::parse(text)["Core"].size() != processors || (processors == kSmall && text.find("null") != text.npos)) {
        throw std::runtime_error("the document is incomplete: " + text);
      }
    }
  }

  std::string Request(bool performance) { return (performance ? m_Performance : m_Info)->GetData(""); }

 private:
  TempFolder m_Folder;
  FakeFramework m_Host;
  std::unique_ptr<Ovr::ProviderBase> m_Info;
  std::unique_ptr<Ovr::ProviderBase> m_Performance;
};

void MeasureRequest(benchmark::State& state, bool performance, uint32_t processors) {
  Session session(processors);
  while (state.KeepRunning()) benchmark::DoNotOptimize(session.Request(performance));
}

void MeasureFloor(benchmark::State& state, bool performance) {
  const std::string text = Session(kSmall).Request(performance);
  Json values = Json::parse(text);
  const Json cores = values["Core"];
  values.erase("Core");
  const auto build = [&] {
    Json document = values;
    Json& array = document["Core"];
    for (const Json& core : cores) {
      Json element;
      for (const auto& [name, value] : core.get_ref<const Json::object_t&>()) element[name] = value;
      array.push_back(std::move(element));
    }
    return document.dump();
  };
  if (build() != text) throw std::runtime_error("the floor builds another document");
  while (state.KeepRunning()) benchmark::DoNotOptimize(build());
}

// Keeps the median of each benchmark, in microseconds.
class Medians : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") m_Times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }

  double operator[](const std::string& name) const { return m_Times.at(name); }

 private:
  std::map<std::string, double> m_Times;
};

Medians MeasureTimes() {
  constexpr int kRepetitions = 7;
  constexpr double kSecondsEach = 0.2;
  for (const bool performance : {false, true}) {
    const std::string name = performance ? "performance" : "info";
    for (auto* run : {benchmark::RegisterBenchmark((name + " floor").c_str(), MeasureFloor, performance),
                      benchmark::RegisterBenchmark((name + " small").c_str(), MeasureRequest, performance, kSmall),
                      benchmark::RegisterBenchmark((name + " large").c_str(), MeasureRequest, performance, kLarge)}) {
      run->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->MinTime(kSecondsEach);
    }
  }
  Medians medians;
  benchmark::RunSpecifiedBenchmarks(&medians);
  return medians;
}

struct Holdings {
  size_t heapBytes;
  size_t handles;
};

// The heap and the handles are counted after this many requests to each provider, and again after this many in all.
constexpr int kEarlyRequests = 100;
constexpr int kLateRequests = 10'000;
// What the heap may grow by between the two counts. Without a leak it varies by a few hundred bytes either way, with
// no trend; a leak of one byte a request, of either provider alone, adds more than twice this much.
constexpr size_t kToleratedHeapGrowth = 4096;
static_assert(kToleratedHeapGrowth * 2 < static_cast<size_t>(kLateRequests - kEarlyRequests));

Holdings HoldingsAfter(Session& session, int requests) {
  for (int i = 0; i < requests; ++i) {
    session.Request(false);
    session.Request(true);
  }
  const auto heap = mallinfo2();
  return {heap.uordblks + heap.hblkhd, sim::OpenHandles()};
}

// Whether the heap grew by no more than it may and the handles stayed, saying on standard error what did not.
bool HeldSteady(const Holdings& early, const Holdings& late) {
  bool held = true;
  const auto growth = static_cast<int64_t>(late.heapBytes) - static_cast<int64_t>(early.heapBytes);
  if (growth > static_cast<int64_t>(kToleratedHeapGrowth)) {
    std::fprintf(stderr, "the heap grew by %lld bytes between %d and %d requests to each, more than %zu\n",
                 static_cast<long long>(growth), kEarlyRequests, kLateRequests, kToleratedHeapGrowth);
    held = false;
  }
  if (late.handles != early.handles) {
    std::fprintf(stderr, "the open handles went from %zu to %zu between %d and %d requests to each\n", early.handles,
                 late.handles, kEarlyRequests, kLateRequests);
    held = false;
  }
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  const bool asJson = argc == 2 && std::string_view(argv[1]) == "--json";
  if (argc > 1 && !asJson) {
    std::fputs("usage: tools/bench [--json]\n", stderr);
    return 2;
  }
  const Medians times = MeasureTimes();
  const auto overFloor = [&](const std::string& name) { return times[name + " small"] / times[name + " floor"]; };
  const auto growth = [&](const std::string& name) {
    return (times[name + " large"] / kLarge) / (times[name + " small"] / kSmall);
  };
  const Json figures = {{"info_over_floor", overFloor("info")},
                        {"performance_over_floor", overFloor("performance")},
                        {"growth_per_processor", std::max(growth("info"), growth("performance"))}};

  Session session(kSmall);
  const Holdings early = HoldingsAfter(session, kEarlyRequests);
  const Holdings late = HoldingsAfter(session, kLateRequests - kEarlyRequests);

  if (asJson) {
    std::puts(figures.dump().c_str());
  } else {
    std::printf("%-12s %10s %14s %16s %11s %21s\n", "provider", "floor", "22 processors", "2047 processors",
                "over floor", "growth per processor");
    for (const std::string name : {"info", "performance"}) {
      std::printf("%-12s %7.1f us %11.1f us %13.1f us %11.2f %21.2f\n", name.c_str(), times[name + " floor"],
                  times[name + " small"], times[name + " large"], overFloor(name), growth(name));
    }
    std::printf("\nafter    100 requests to each: %zu heap bytes, %zu handles\n", early.heapBytes, early.handles);
    std::printf("after 10,000 requests to each: %zu heap bytes, %zu handles\n", late.heapBytes, late.handles);
  }
  return HeldSteady(early, late) ? 0 : 1;
}
