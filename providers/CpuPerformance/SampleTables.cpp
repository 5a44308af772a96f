#include "SampleTables.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>

#include "ProcessState.h"

namespace Ovr {
namespace {

// Names are written as patterns: "#" stands for a number n, and "@" for the n-th group of four cores, as in "4_7".
constexpr std::string_view kCcpFrequency = "IA_EFFICIENT_FREQUENCY_CCP#";
constexpr std::string_view kCcpWorkpoint = "CCP_WORKPOINT#";
constexpr std::string_view kCcpCurrent = "CCP_#_DLVR_CURRENT";
constexpr std::string_view kCoreScalability = "IA_SCALABILITY_CORE#";
constexpr std::string_view kGroupFrequency = "IA_EFFICIENT_FREQUENCY_CORE@";
constexpr std::string_view kGroupScalability = "IA_SCALABILITY_CORE@";
constexpr std::string_view kIndexedFrequency = "IA_EFFICIENT_FREQUENCY_CORE[#]";
constexpr std::string_view kIndexedScalability = "IA_SCALABILITY[#]";
constexpr std::string_view kModuleWorkpoint = "MODULE_WORKPOINT[#]";
// The two efficient cores that follow the full modules have names of their own.
constexpr std::string_view kPairFrequency = "IA_GT_EFFICIENT_FREQUENCY";
constexpr std::string_view kPairWorkpoint = "CCP_WORKPOINT_0";
constexpr std::string_view kPairScalability = "IA_SCALABILITY_CORE_#";

constexpr size_t kGroupSize = 4;
constexpr size_t kModuleWorkpoints = 12;

using Patterns = std::vector<std::string_view>;
using Processors = std::span<const int32_t>;

std::string Expand(std::string_view pattern, size_t number) {
  std::string name(pattern);
  const size_t mark = name.find_first_of("#@");
  if (mark == std::string::npos) return name;
  if (name[mark] == '#') return name.replace(mark, 1, std::to_string(number));
  const size_t first = number * kGroupSize;
  return name.replace(mark, 1, std::to_string(first) + '_' + std::to_string(first + kGroupSize - 1));
}

// At most `count` processors from `offset` on.
Processors Cut(Processors list, size_t offset, size_t count) {
  const Processors rest = list.subspan(std::min(offset, list.size()));
  return rest.first(std::min(count, rest.size()));
}

class MapBuilder {
 public:
  explicit MapBuilder(const SampleMapInputs& inputs) : m_Inputs(inputs) {}

  [[nodiscard]] const SampleMapInputs& Inputs() const { return m_Inputs; }

  [[nodiscard]] Processors List(std::string_view type) const {
    return type == kCoreType ? m_Inputs.platform.CoreCpuList : m_Inputs.platform.NimboCpuList;
  }

  // The first entry of a name wins.
  void Add(const Patterns& patterns, size_t number, std::string_view type, Processors processors,
           std::optional<size_t> clusterSize = std::nullopt) {
    const auto size = static_cast<int32_t>(clusterSize.value_or(processors.size()));
    for (const std::string_view pattern : patterns) {
      m_Map.emplace(Expand(pattern, number),
                    SampleCpuEntry{std::string(type), size, {processors.begin(), processors.end()}});
    }
  }

  // Like Add, but an entry that exists grows.
  void Merge(const Patterns& patterns, size_t number, std::string_view type, Processors processors) {
    for (const std::string_view pattern : patterns) {
      SampleCpuEntry& entry = m_Map[Expand(pattern, number)];
      entry.coreType = type;
      entry.clusterSize += static_cast<int32_t>(processors.size());
      entry.processors.insert(entry.processors.end(), processors.begin(), processors.end());
    }
  }

  SampleCpuMap Take() { return std::move(m_Map); }

 private:
  const SampleMapInputs& m_Inputs;
  SampleCpuMap m_Map;
};

// Rule: consecutive slices of one type's list, numbered from `first`. A slice that the list cannot fill is left out.
struct Slices {
  Patterns names;
  std::string_view type;
  size_t first = 0;
  size_t count = 1;
  size_t width = 1;
  size_t offset = 0;
  size_t needed = 0;                  // nothing is added from a shorter list
  std::optional<size_t> clusterSize;  // the width, unless given

  void operator()(MapBuilder& map) const {
    if (map.List(type).size() < needed) return;
    for (size_t i = 0; i < count; ++i) {
      const Processors slice = Cut(map.List(type), offset + i * width, width);
      if (slice.size() == width) map.Add(names, first + i, type, slice, clusterSize);
    }
  }
};

// Rule: one type's whole list under one number.
struct WholeList {
  Patterns names;
  std::string_view type;
  size_t number = 0;
  bool evenIfEmpty = false;
  std::optional<size_t> clusterSize;  // the list's length, unless given
  size_t maxClusterSize = SIZE_MAX;

  void operator()(MapBuilder& map) const {
    const Processors list = map.List(type);
    if (list.empty() && !evenIfEmpty) return;
    map.Add(names, number, type, list, clusterSize.value_or(std::min(list.size(), maxClusterSize)));
  }
};

// Rule: every processor under its own number.
struct EachProcessor {
  Patterns names;

  void operator()(MapBuilder& map) const {
    for (const auto& [position, core] : map.Inputs().platform.CoreTypeMap) {
      for (const int32_t& processor : core.processors) map.Add(names, processor, core.type, {&processor, 1});
    }
  }
};

void AddCcpWorkpoints(MapBuilder& map, Processors list, size_t limit) {
  for (size_t i = 0; i < std::min(list.size(), limit); ++i) map.Add({kCcpWorkpoint}, i, kCoreType, list.subspan(i, 1));
}

// Rule: a workpoint for each of the first four performance cores.
void AddCoreWorkpoints(MapBuilder& map) { AddCcpWorkpoints(map, map.List(kCoreType), kGroupSize); }

// Rule: the performance and then the efficient cores, in pairs.
void AddModuleWorkpoints(MapBuilder& map) {
  constexpr size_t kPair = 2;
  const Processors first = map.List(kCoreType);
  const Processors second = map.List(kNimboType);
  CpuList all(first.begin(), first.end());
  all.insert(all.end(), second.begin(), second.end());
  for (size_t module = 0; module < kModuleWorkpoints && module * kPair < all.size(); ++module) {
    const Processors pair = Cut(all, module * kPair, kPair);
    map.Add({kModuleWorkpoint}, module, module * kPair + pair.size() <= first.size() ? kCoreType : kNimboType, pair);
  }
}

// Rule: one group of each type. Where a type is not reported, the processors' order stands in for it.
void AddTwoGroups(MapBuilder& map) {
  constexpr size_t kCoreWorkpoints = 2;
  std::set<int32_t> known;
  for (const auto& [position, core] : map.Inputs().platform.CoreTypeMap) {
    known.insert(core.processors.begin(), core.processors.end());
  }
  if (known.empty()) known.insert(map.Inputs().allProcessors.begin(), map.Inputs().allProcessors.end());
  const CpuList all(known.begin(), known.end());

  const Processors cores = map.List(kCoreType).empty() ? Cut(all, 0, kGroupSize) : map.List(kCoreType);
  const Processors nimbos =
      map.List(kNimboType).empty() ? Cut(all, kGroupSize, kGroupSize) : Cut(map.List(kNimboType), 0, kGroupSize);
  if (!cores.empty()) map.Add({kGroupScalability, kGroupFrequency}, 0, kCoreType, cores);
  if (!nimbos.empty()) {
    map.Add({kGroupScalability, kGroupFrequency}, 1, kNimboType, nimbos);
    map.Add({kCcpWorkpoint}, kCoreWorkpoints, kNimboType, nimbos);
  }
  // Without efficient cores, their workpoint is the third performance core's.
  AddCcpWorkpoints(map, cores, kCoreWorkpoints + 1);
}

// Rule: the efficient cores go, four at a time, to the modules that show a frequency. The first four numbers are the
// performance cores'.
//
// Asking for a core that the telemetry left out adds it with no frequency, so that it counts among the cores from then
// on, but only in the first pass: the second pass may step by a single core, and adding a name at every step would
// keep it from ever reaching the end.
void AddPresentModules(MapBuilder& map) {
  CoreFrequencies frequencies = map.Inputs().readCoreFrequencies();
  const auto addIfAbsent = [&](size_t core) { return frequencies[ModuleKey(std::to_string(core))] != 0.0; };
  const auto isPresent = [&](size_t core) {
    const auto found = frequencies.find(ModuleKey(std::to_string(core)));
    return found != frequencies.end() && found->second != 0.0;
  };

  Processors rest = map.List(kNimboType);
  for (size_t core = kGroupSize, workpoint = kGroupSize; core < frequencies.size(); core += kGroupSize, ++workpoint) {
    if (!addIfAbsent(core)) continue;
    if (rest.empty()) break;
    map.Add({kCcpWorkpoint}, workpoint, kNimboType, Cut(rest, 0, kGroupSize), kGroupSize);
    rest = Cut(rest, kGroupSize, rest.size());
  }

  rest = map.List(kNimboType);
  for (size_t core = kGroupSize; core < frequencies.size() && !rest.empty();) {
    const Processors group = Cut(rest, 0, kGroupSize - core % kGroupSize);
    if (isPresent(core)) {
      map.Merge({kGroupScalability, kGroupFrequency}, core / kGroupSize, kNimboType, group);
      rest = rest.subspan(group.size());
    }
    core += group.size();
  }
}

// One name for each number below `count`.
struct NameRun {
  std::string_view pattern;
  size_t count = 1;
};
// As a count: one name for each core-type record.
constexpr size_t kPerRecord = SIZE_MAX;

struct PlatformTable {
  std::vector<NameRun> names;
  std::vector<std::function<void(MapBuilder&)>> rules;
};

PlatformTable IndexedPlatform(size_t processors) {
  return {{{kIndexedFrequency, processors}, {kIndexedScalability, processors}, {kModuleWorkpoint, kModuleWorkpoints}},
          {EachProcessor{{kIndexedFrequency, kIndexedScalability}}, AddModuleWorkpoints}};
}

// clang-format off
std::map<std::string_view, PlatformTable> PlatformTables() {
  const Patterns ccp = {kCcpFrequency, kCcpWorkpoint};
  const Patterns ccpWithCurrent = {kCcpFrequency, kCcpWorkpoint, kCcpCurrent};
  const Patterns group = {kGroupScalability, kGroupFrequency};
  return {
    {"QZN", {
      {{kCcpFrequency, 8}, {kPairFrequency}, {kCoreScalability, 14}, {kPairScalability, 2}, {kCcpWorkpoint, 8},
       {kPairWorkpoint}},
      {Slices{.names = ccp, .type = kNimboType, .count = 2, .width = 4},
       Slices{.names = ccp, .type = kCoreType, .first = 2, .count = 6, .width = 2},
       Slices{.names = {kPairFrequency, kPairWorkpoint}, .type = kNimboType, .width = 2, .offset = 8},
       Slices{.names = {kCoreScalability}, .type = kNimboType, .count = 8},
       Slices{.names = {kPairScalability}, .type = kNimboType, .count = 2, .offset = 8},
       Slices{.names = {kCoreScalability}, .type = kCoreType, .first = 8, .count = 6, .width = 2}}}},
    {"ZOB", {
      {{kCcpFrequency, 16}, {kPairFrequency}, {kCoreScalability, kPerRecord}, {kPairScalability, 2},
       {kCcpWorkpoint, 16}, {kPairWorkpoint}},
      {Slices{.names = ccp, .type = kNimboType, .count = 4, .width = 4},
       Slices{.names = ccp, .type = kCoreType, .first = 4, .count = 8},
       EachProcessor{{kCoreScalability}},
       Slices{.names = {kPairWorkpoint}, .type = kNimboType, .width = 2, .offset = 16, .clusterSize = 1},
       Slices{.names = {kPairFrequency}, .type = kNimboType, .width = 2, .offset = 16},
       Slices{.names = {kPairScalability}, .type = kNimboType, .count = 2, .offset = 16, .needed = 18}}}},
    {"KVD", IndexedPlatform(24)},
    {"YWK", IndexedPlatform(16)},
    {"HGS", {
      {{kGroupScalability, 2}, {kGroupFrequency, 2}, {kCcpWorkpoint, 5}},
      {AddCoreWorkpoints,
       WholeList{.names = {kCcpWorkpoint}, .type = kNimboType, .number = 4, .maxClusterSize = 4},
       WholeList{.names = group, .type = kCoreType, .evenIfEmpty = true, .clusterSize = 4},
       WholeList{.names = group, .type = kNimboType, .number = 1, .evenIfEmpty = true, .clusterSize = 4}}}},
    {"FEJ", {
      {{kGroupScalability, 4}, {kGroupFrequency, 4}, {kCcpWorkpoint, 7}},
      {AddCoreWorkpoints,
       WholeList{.names = group, .type = kCoreType, .evenIfEmpty = true},
       AddPresentModules}}},
    {"UMY", {
      {{kGroupScalability, 2}, {kGroupFrequency, 2}, {kCcpWorkpoint, 3}},
      {AddTwoGroups}}},
    {"SIQ", {
      {{kCcpFrequency, 12}, {kCcpWorkpoint, 12}, {kCcpCurrent, 12}, {kGroupScalability, 4},
       {kCoreScalability, kPerRecord}},
      {Slices{.names = ccpWithCurrent, .type = kNimboType, .count = 4, .width = 4},
       Slices{.names = ccpWithCurrent, .type = kCoreType, .first = 4, .count = 8},
       EachProcessor{{kCoreScalability}},
       WholeList{.names = {kGroupScalability}, .type = kCoreType},
       // Takes the first group only where there are no performance cores to have taken it.
       Slices{.names = {kGroupScalability}, .type = kNimboType, .width = 4},
       Slices{.names = {kGroupScalability}, .type = kNimboType, .first = 1, .count = 3, .width = 4}}}},
  };
}
// clang-format on

struct Tables {
  const std::map<std::string_view, PlatformTable> byCodeName = PlatformTables();
  const PlatformTable none{};
};

const PlatformTable& TableOf(const PlatformFacts& platform) {
  const Tables& tables = ProcessWide<Tables>();
  const auto found = tables.byCodeName.find(platform.PlatformCodeName);
  return found != tables.byCodeName.end() ? found->second : tables.none;
}

}  // namespace

std::vector<std::string> ListSampleNames(const PlatformFacts& platform) {
  std::vector<std::string> names;
  for (const NameRun& run : TableOf(platform).names) {
    const size_t count = run.count == kPerRecord ? platform.coreTypeRecordCount : run.count;
    for (size_t number = 0; number < count; ++number) names.push_back(Expand(run.pattern, number));
  }
  return names;
}

SampleCpuMap MapSamplesToProcessors(const SampleMapInputs& inputs) {
  MapBuilder map(inputs);
  for (const auto& rule : TableOf(inputs.platform).rules) rule(map);
  return map.Take();
}

}  // namespace Ovr
