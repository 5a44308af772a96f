#include "ShippedMachines.h"

#include <map>
#include <optional>
#include <set>

namespace {

using Json = nlohmann::json;

// Which of its decoder file's samples a processor's values come from. In every file, sample k of a kind holds:
//   frequency    20 + k in units of 0.1 GHz
//   scalability  128 + 4k in units of 1/256
//   workpoint    320 + 4k in units of 2.5 mV, 40 + 4k in units of 1/8 A, and the power state k
struct Samples {
  int frequency;
  int scalability;
  int workpoint;
};
// A processor that the telemetry does not cover has only its measured frequency.
constexpr Samples kNotReported = {-1, -1, -1};

struct Expected {
  // One letter for each processor: Core, Nimbo, "1" for an untyped first thread and "2" for an untyped second one.
  std::string types;
  std::vector<Samples> samples;  // empty without telemetry
  std::set<int> throttled;
  std::set<int> unreadable;
  int maxNonTurboMhz = 2000;
};

std::string Repeat(const std::string& text, int times) { return times == 0 ? "" : text + Repeat(text, times - 1); }

// clang-format off
const std::map<std::string, Expected> kExpected = {
    {"laptop", {.types = "CCCCCCCCCCCCNNNNNNNNNN",
                .samples = {{2, 8, 2}, {2, 9, 2}, {3, 10, 3}, {3, 11, 3}, {4, 12, 4}, {4, 13, 4},
                            {5, 14, 5}, {5, 15, 5}, {6, 16, 6}, {6, 17, 6}, {7, 18, 7}, {7, 19, 7},
                            {0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {1, 4, 1}, {1, 5, 1}, {1, 6, 1}, {1, 7, 1},
                            {8, 20, 8}, {9, 21, 8}},
                .throttled = {3, 14}}},
    {"desktop", {.types = Repeat("12", 4), .throttled = {5}, .maxNonTurboMhz = 3400}},
    {"server", {.types = Repeat("12", 48), .throttled = {70}, .unreadable = {95}}},
    {"qzn", {"NNNNNNCCCC", {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, kNotReported, kNotReported,
                            {2, 8, 2}, {2, 9, 2}, {3, 10, 3}, {3, 11, 3}}}},
    {"ywk", {"CCCCNNNN", {{0, 0, 0}, {1, 1, 0}, {2, 2, 1}, {3, 3, 1}, {4, 4, 2}, {5, 5, 2}, {6, 6, 3}, {7, 7, 3}}}},
    {"kvd", {"CCCNNNN", {{0, 0, 0}, {1, 1, 0}, {2, 2, 1}, {3, 3, 1}, {4, 4, 2}, {5, 5, 2}, {6, 6, 3}}}},
    {"zob", {"CCNNNNNNNN", {{4, 0, 4}, {5, 1, 5}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0},
                            {1, 6, 1}, {1, 7, 1}, {1, 8, 1}, {1, 9, 1}}}},
    {"hgs", {"CCCCNNNN", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 4}, {6, 6, 4}, {7, 7, 4}}}},
    {"fej", {"CCCCNNNNNNNN", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 4}, {6, 6, 4}, {7, 7, 4},
                              {12, 12, 6}, {13, 13, 6}, {14, 14, 6}, {15, 15, 6}}}},
    {"umy", {"CCNNNN", {{0, 0, 0}, {1, 1, 1}, {4, 4, 2}, {5, 5, 2}, {6, 6, 2}, {7, 7, 2}}}},
    {"siq", {"CCNNNNNNNN", {{4, 0, 4}, {5, 1, 5}, {0, 4, 0}, {0, 5, 0}, {0, 6, 0}, {0, 7, 0},
                            {1, 8, 1}, {1, 9, 1}, {1, 10, 1}, {1, 11, 1}}}},
};
// clang-format on

Json PerformanceElement(int processor, std::optional<Samples> k) {
  if (k && k->frequency < 0) k.reset();
  return {{"Frequency", 2000 + 25 * processor},
          {"IAEfficientFrequency", k ? Json((20 + k->frequency) / 10.0) : Json()},
          {"CoreScalabilityRatio", k ? Json((128 + 4 * k->scalability) / 256.0) : Json()},
          {"Voltage", k ? Json((320 + 4 * k->workpoint) / 400.0) : Json()},
          {"Current", k ? Json((40 + 4 * k->workpoint) / 8.0) : Json()},
          {"PsOverride", k ? Json(1.0 * k->workpoint) : Json()}};
}

}  // namespace

std::vector<std::string> ShippedMachines() {
  return {"laptop", "desktop", "server", "qzn", "ywk", "kvd", "zob", "hgs", "fej", "umy", "siq"};
}

std::filesystem::path ShippedMachineFile(const std::string& name) {
  return std::filesystem::path(reinterpret_cast<const char8_t*>(TORVIK_MACHINES)) / (name + ".json");
}

Json ExpectedInfo(const std::string& machine) {
  const std::map<char, Json> types = {{'C', "Core"}, {'N', "Nimbo"}, {'1', ""}, {'2', nullptr}};
  const Expected& expected = kExpected.at(machine);
  Json cores;
  for (int processor = 0; processor < std::ssize(expected.types); ++processor) {
    const Json throttled = expected.throttled.contains(processor);
    cores.push_back({{"Type", types.at(expected.types[processor])},
                     {"Utilization", (3 + 4 * processor) % 100},
                     {"ThrottlingStatus", expected.unreadable.contains(processor) ? Json() : throttled}});
  }
  return {{"Core", cores}};
}

Json ExpectedPerformance(const std::string& machine) {
  const Expected& expected = kExpected.at(machine);
  Json cores;
  for (int processor = 0; processor < std::ssize(expected.types); ++processor) {
    cores.push_back(PerformanceElement(
        processor, expected.samples.empty() ? std::nullopt : std::optional(expected.samples.at(processor))));
  }
  return {{"Core", cores}, {"MaxNonTurboFrequency", expected.maxNonTurboMhz}};
}
