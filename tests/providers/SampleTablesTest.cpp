// The shipped machines take each platform's main road; these are the corners that they do not reach.

#include <gmock/gmock.h>

#include <numeric>

#include "SampleRouting.h"
#include "SampleTables.h"

namespace {

using namespace Ovr;
using testing::ElementsAre;

// Performance cores are numbered from 0 and efficient ones from 100.
PlatformFacts Facts(const std::string& platform, int32_t cores, int32_t nimbos) {
  // Facts("FEJ", 4, 6) gives performance cores 0 to 3 and efficient ones 100 to 105. CoreTypeMap
  // is keyed by position, 0 to 9, so position 4 holds processor 100, and code that takes a
  // position for a processor number gives itself away.
  PlatformFacts facts{.PlatformCodeName = platform, .coreTypeRecordCount = static_cast<uint32_t>(cores + nimbos)};
  for (int32_t i = 0; i < cores + nimbos; ++i) {
    const int32_t processor = i < cores ? i : 100 + i - cores;
    facts.CoreTypeMap[i] = {i < cores ? "Core" : "Nimbo", {processor}};
    (i < cores ? facts.CoreCpuList : facts.NimboCpuList).push_back(processor);
  }
  return facts;
}

TEST(SampleTables, NameListsHaveTheirLengthsAndEnds) {
  // Each platform is asked with two performance and three efficient cores, five processors in all.
  // The SIQ list therefore ends at IA_SCALABILITY_CORE4, the fifth when counting from 0.
  const std::tuple<const char*, size_t, const char*, const char*> cases[] = {
      {"QZN", 34, "IA_EFFICIENT_FREQUENCY_CCP0", "CCP_WORKPOINT_0"},
      {"ZOB", 36 + 5, "IA_EFFICIENT_FREQUENCY_CCP0", "CCP_WORKPOINT_0"},
      {"KVD", 60, "IA_EFFICIENT_FREQUENCY_CORE[0]", "MODULE_WORKPOINT[11]"},
      {"YWK", 44, "IA_EFFICIENT_FREQUENCY_CORE[0]", "MODULE_WORKPOINT[11]"},
      {"HGS", 9, "IA_SCALABILITY_CORE0_3", "CCP_WORKPOINT4"},
      {"FEJ", 15, "IA_SCALABILITY_CORE0_3", "CCP_WORKPOINT6"},
      {"UMY", 7, "IA_SCALABILITY_CORE0_3", "CCP_WORKPOINT2"},
      {"SIQ", 40 + 5, "IA_EFFICIENT_FREQUENCY_CCP0", "IA_SCALABILITY_CORE4"}};
  for (const auto& [platform, count, first, last] : cases) {
    const auto names = ListSampleNames(Facts(platform, 2, 3));
    // An assertion that ends the test, because front and back of an empty list would be undefined.
    ASSERT_EQ(names.size(), count) << platform;
    EXPECT_EQ(names.front(), first);
    EXPECT_EQ(names.back(), last);
  }
  EXPECT_THAT(ListSampleNames(Facts("", 2, 3)), ElementsAre());
}

TEST(SampleTables, EntriesAtTheEndsOfTheLists) {
  struct Case {
    const char* platform;
    int32_t cores, nimbos;
    const char* name;
    // No value means that the map lacks the name. That differs from an entry without processors,
    // as HGS with 5+0 cores expects for IA_SCALABILITY_CORE4_7. The number inside an entry need
    // not be the length of its list: FEJ with 4+6 has 4 beside the two processors 104 and 105.
    std::optional<SampleCpuEntry> entry;
  };
  // Groups are cut from the performance cores followed by the efficient ones. For KVD with 7+8,
  // module 3 takes positions 6 and 7, which are processors 6 and 100, and counts as "Nimbo"
  // although 6 is a performance core. With YWK 7+0 the same module has only processor 6 left.
  // Names are not always offsets: for SIQ with 0+16, IA_SCALABILITY_CORE12_15 holds 108 to 111,
  // not 112 to 115. UMY with 0+0 still gets 0 to 5, in rising order although the list passed below
  // falls.
  const Case cases[] = {
      {"QZN", 3, 9, "IA_SCALABILITY_CORE_0", {{"Nimbo", 1, {108}}}},
      {"QZN", 3, 9, "IA_GT_EFFICIENT_FREQUENCY", {}},
      {"QZN", 3, 9, "IA_SCALABILITY_CORE9", {}},
      {"ZOB", 8, 18, "CCP_WORKPOINT3", {{"Nimbo", 4, {112, 113, 114, 115}}}},
      {"ZOB", 8, 18, "CCP_WORKPOINT11", {{"Core", 1, {7}}}},
      {"ZOB", 8, 18, "CCP_WORKPOINT_0", {{"Nimbo", 1, {116, 117}}}},
      {"ZOB", 8, 18, "IA_GT_EFFICIENT_FREQUENCY", {{"Nimbo", 2, {116, 117}}}},
      {"ZOB", 8, 18, "IA_SCALABILITY_CORE_1", {{"Nimbo", 1, {117}}}},
      {"ZOB", 8, 17, "IA_SCALABILITY_CORE_0", {}},
      {"KVD", 7, 8, "MODULE_WORKPOINT[2]", {{"Core", 2, {4, 5}}}},
      {"KVD", 7, 8, "MODULE_WORKPOINT[3]", {{"Nimbo", 2, {6, 100}}}},
      {"YWK", 7, 0, "MODULE_WORKPOINT[3]", {{"Core", 1, {6}}}},
      {"YWK", 16, 16, "MODULE_WORKPOINT[12]", {}},
      {"HGS", 5, 0, "IA_SCALABILITY_CORE4_7", {{"Nimbo", 4, {}}}},
      {"HGS", 5, 0, "CCP_WORKPOINT4", {}},
      {"HGS", 4, 5, "CCP_WORKPOINT4", {{"Nimbo", 4, {100, 101, 102, 103, 104}}}},
      {"UMY", 0, 0, "IA_SCALABILITY_CORE0_3", {{"Core", 4, {0, 1, 2, 3}}}},
      {"UMY", 0, 0, "CCP_WORKPOINT2", {{"Nimbo", 2, {4, 5}}}},
      {"UMY", 4, 0, "CCP_WORKPOINT2", {{"Core", 1, {2}}}},
      {"SIQ", 0, 16, "IA_SCALABILITY_CORE0_3", {{"Nimbo", 4, {100, 101, 102, 103}}}},
      {"SIQ", 0, 16, "IA_SCALABILITY_CORE12_15", {{"Nimbo", 4, {108, 109, 110, 111}}}},
      {"SIQ", 0, 16, "IA_SCALABILITY_CORE16_19", {}},
      {"SIQ", 8, 0, "CCP_11_DLVR_CURRENT", {{"Core", 1, {7}}}},
      {"FEJ", 4, 6, "CCP_WORKPOINT5", {{"Nimbo", 4, {104, 105}}}},
      {"FEJ", 4, 6, "IA_SCALABILITY_CORE8_11", {{"Nimbo", 2, {104, 105}}}},
      {"FEJ", 4, 6, "CCP_WORKPOINT6", {}},
  };
  // Gives modules 0 to 15 a frequency, so no entry goes missing here for want of telemetry. The
  // next test covers that.
  const auto allPresent = [] {
    CoreFrequencies frequencies;
    for (int core = 0; core < 16; ++core) frequencies[ModuleKey(std::to_string(core))] = 1.0;
    return frequencies;
  };
  for (const Case& test : cases) {
    const SampleCpuMap map =
        MapSamplesToProcessors({Facts(test.platform, test.cores, test.nimbos), {5, 4, 3, 2, 1, 0}, allPresent});
    // The lookup is guarded because `at` throws for a missing name. Comparing optionals keeps an
    // absent name apart from an entry with an empty list.
    EXPECT_EQ(map.contains(test.name) ? std::optional(map.at(test.name)) : std::nullopt, test.entry)
        << test.platform << ' ' << test.cores << '+' << test.nimbos << ' ' << test.name;
  }
}

TEST(SampleTables, EfficientModulesThatTheTelemetryDoesNotNumberAreAbsent) {
  // The returned function holds its own copy of the numbers, since the parameter is gone by the
  // time the mapping calls it.
  const auto frequencies = [](std::map<std::string, double> byCore) {
    return [byCore] {
      CoreFrequencies byKey;
      for (const auto& [core, value] : byCore) byKey[ModuleKey(core)] = value;
      return byKey;
    };
  };
  // One efficient core, and no number at all: the core gets no entry, and the second pass steps by one core.
  SampleCpuMap map =
      MapSamplesToProcessors({Facts("FEJ", 4, 1),
                              {0, 1, 2, 3, 100},
                              frequencies({{"Ccp0", 1}, {"Ccp1", 1}, {"Ccp2", 1}, {"Ccp3", 1}, {"Ccp4", 1}})});
  // Missing module numbers cost only the efficient core its entry; the performance cores keep
  // theirs.
  EXPECT_EQ(map.at("IA_EFFICIENT_FREQUENCY_CORE0_3"), (SampleCpuEntry{"Core", 4, {0, 1, 2, 3}}));
  EXPECT_FALSE(map.contains("IA_EFFICIENT_FREQUENCY_CORE4_7"));
  EXPECT_FALSE(map.contains("CCP_WORKPOINT4"));

  // Five efficient cores, of which only module 4 shows a frequency: it takes the first four, and the fifth, left
  // alone after it, gets nothing from the cores that the telemetry does not name.
  std::map<std::string, double> byCore = {{"4", 2.5}};
  // Nine "Ccp" keys, one for each of the 4+5 processors, beside the single plain number "4".
  // Without that number module 4 would be absent as well.
  for (int ccp = 0; ccp < 9; ++ccp) byCore["Ccp" + std::to_string(ccp)] = 1;
  map = MapSamplesToProcessors({Facts("FEJ", 4, 5), {0, 1, 2, 3, 100, 101, 102, 103, 104}, frequencies(byCore)});
  const SampleCpuEntry module4 = {"Nimbo", 4, {100, 101, 102, 103}};
  EXPECT_EQ(map.at("CCP_WORKPOINT4"), module4);
  EXPECT_EQ(map.at("IA_SCALABILITY_CORE4_7"), module4);
  EXPECT_EQ(map.at("IA_EFFICIENT_FREQUENCY_CORE4_7"), module4);
  for (const char* absent : {"CCP_WORKPOINT5", "IA_SCALABILITY_CORE8_11", "IA_EFFICIENT_FREQUENCY_CORE8_11"}) {
    EXPECT_FALSE(map.contains(absent)) << absent;
  }
}

TEST(SampleRouting, ASampleNamePicksItsFieldAndProcessors) {
  // The processor numbers differ from their positions, so a result shows which position was
  // picked: 12 is position 2.
  const CpuList all = {10, 11, 12};
  // In a CORE0_3 group the number in a sample name counts within groups of four: 5 leads to
  // position 1 and 6 to position 2, while 3 would need a fourth processor and leads nowhere. In
  // CORE8_11, Core10Ratio leads to position 2, as 10 - 8. A name without a number may stand for
  // the whole list, as MaxIaPe does, and trailing letters or a minus sign make it match nothing.
  const std::tuple<const char*, const char*, const char*, std::string, CpuList> cases[] = {
      {"FEJ", "IA_EFFICIENT_FREQUENCY_CORE0_3", "IaPe Ccp6", "IAEfficientFrequency", {12}},
      {"FEJ", "IA_EFFICIENT_FREQUENCY_CORE0_3", "IaPe 5", "IAEfficientFrequency", {11}},
      {"FEJ", "IA_EFFICIENT_FREQUENCY_CORE0_3", "IaPe_", "IAEfficientFrequency", {10}},
      {"FEJ", "IA_EFFICIENT_FREQUENCY_CORE0_3", "IaPe_3", "", {}},
      {"FEJ", "IA_EFFICIENT_FREQUENCY_CORE0_3", "IaPe_1x", "", {}},
      {"FEJ", "IA_EFFICIENT_FREQUENCY_CORE0_3", "IaPe_-4", "", {}},
      {"FEJ", "IA_EFFICIENT_FREQUENCY_CCP0", "MaxIaPe", "IAEfficientFrequency", all},
      {"KVD", "IA_EFFICIENT_FREQUENCY_CORE[0]", "Spare", "", {}},
      {"QZN", "IA_GT_EFFICIENT_FREQUENCY", "Core3", "", {}},
      {"QZN", "IA_GT_EFFICIENT_FREQUENCY", "Core", "", {}},
      {"SIQ", "IA_SCALABILITY_CORE8_11", "Core10Ratio", "CoreScalabilityRatio", {12}},
      {"SIQ", "IA_SCALABILITY_CORE8_11", "Core9Ratio", "", {}},
      {"QZN", "IA_SCALABILITY_CORE8", "RatioOfCore_4", "CoreScalabilityRatio", {11}},
      {"QZN", "IA_SCALABILITY_CORE8", "Core_", "", {}},
      {"SIQ", "CCP_WORKPOINT0", "Ps", "PsOverride", all},
      {"SIQ", "CCP_WORKPOINT0", "Psi", "", {}},
      {"ZOB", "CCP_WORKPOINT0", "Ps_0", "", {}},
      {"ZOB", "CCP_WORKPOINT0", "CurrentVoltage", "Voltage", all},
      {"SIQ", "CCP_0_DLVR_CURRENT", "Ccp0 Dlvr Current", "Current", all},
      {"ZOB", "CCP_0_DLVR_CURRENT", "DLVR", "", {}},
  };
  for (const auto& [platform, subGroup, name, field, processors] : cases) {
    const SampleRoute route = RouteSample(platform, subGroup, name, all);
    EXPECT_EQ(CpuList(route.processors.begin(), route.processors.end()), processors) << subGroup << ' ' << name;
    // The field counts only when the route has processors, so an unmatched name may come back with
    // any field.
    EXPECT_EQ(route.processors.empty() ? "" : route.field, field);
  }
  // An empty processor list gives an empty route, even for a core number that would be its first
  // position.
  EXPECT_TRUE(RouteSample("ZOB", "IA_SCALABILITY_CORE0", "Core0", {}).processors.empty());
}

TEST(SampleRouting, AValueIsTheNumberThatItsTextBeginsWith) {
  // Leading space and a plus sign are skipped, and reading ends at the first character that cannot
  // continue the number. A comma is such a character, so "-2,5" is -2.
  EXPECT_EQ(ParseNumber(" +1.5 GHz"), 1.5);
  EXPECT_EQ(ParseNumber("-2,5"), -2.0);
  // Hexadecimal as the C library reads it: 0x1.8p1 is 1.5 times 2.
  const std::pair<const char*, double> hexadecimal[] = {{"0x1A", 26.0},       {" -0x1A", -26.0}, {"+0XfF", 255.0},
                                                        {"0x1.8p1 GHz", 3.0}, {"0x.8", 0.5},     {"0xZ", 0.0},
                                                        {"0x", 0.0}};
  // "0xZ" and "0x" have no hexadecimal digit after the prefix, so the number ends after the
  // leading 0. "0x.8" is 8/16, or 0.5.
  for (const auto& [text, value] : hexadecimal) EXPECT_EQ(ParseNumber(text), value) << text;
  // No value comes back when the text does not start with a number, when it spells an infinity or
  // a NaN, or when the number is too large for a double, as 1e999 is.
  for (const char* text : {"", "PS1", "inf", "nan", "1e999", "+-1", "0x1p99999", "infinity", "-nan"}) {
    EXPECT_EQ(ParseNumber(text), std::nullopt) << text;
  }
  // One more than the largest 32-bit integer, 2147483647: the result is no value, neither a
  // wrapped nor a saturated one.
  EXPECT_EQ(ParseInteger("2147483648"), std::nullopt);
}

}  // namespace
