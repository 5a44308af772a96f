/*
 * Checks how a raw 64-bit word becomes the text of a record for each data type. The tests describe
 * samples in the fixture's tree, decode a map of hexadecimal words against it and compare the
 * resulting "subgroup.name=value unit" lines. Most of them go through Convert, which decodes one
 * sample that covers the whole word; the later ones describe several samples, because a value
 * there depends on another sample of the same read or must survive a bad neighbour.
 */
#include <clocale>
#include <sstream>

#include "ParserFixture.h"
#include "TransformRegistry.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class DataTypes : public ParserFixture {
 protected:
  // Describing the same name in the same group again replaces the sample, which lets a test change
  // its type or position midway. The msb stays 63 whatever the size, as the field is expected to
  // follow from lsb and size.
  void Describe(const std::string& groupId, const std::string& name, const std::string& type,
                const std::string& lsb = "0", const std::string& size = "64") {
    m_Tree[groupId][name] = {.sampleSubGroup = "G", .size = size, .lsb = lsb, .msb = "63", .datatype = type};
  }

  // "value unit" of a sample that is the whole word.
  std::string Convert(const std::string& type, uint64_t word) {
    Describe("0x0", "S", type);
    const Lines lines = Decode({{"0x0", FormatHex(word)}});
    // Keeps two outcomes apart: a type that yields no record gives "no record", while a record
    // with neither value nor unit gives an empty text.
    return lines.size() == 1 ? lines[0].substr(std::string_view("G.S=").size()) : "no record";
  }
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream stream(text);
  return {std::istream_iterator<std::string>(stream), {}};
}

// The position wraps at 64 bits: 68 reads like 4, and -4 like 60, which leaves the top digit 0xF.
// Size 0 means the whole word, even with lsb 4. Other sizes count by their low 8 bits: 260 is 4,
// 256 is no bits at all and gives 0, and -1 is 255, which takes everything from lsb up.
TEST(ExtractBits, TakesTheFieldFromLsbAndSize) {
  constexpr uint64_t kWord = 0xF123'4567'89AB'CDAB;
  const struct {
    int64_t lsb, size;
    uint64_t field;
  } cases[] = {{4, 0, kWord}, {4, 4, 0xA},         {4, 64, kWord >> 4}, {68, 4, 0xA}, {4, 260, 0xA},
               {4, 256, 0},   {4, -1, kWord >> 4}, {-4, 8, 0xF},        {63, 1, 1},   {0, 63, kWord << 1 >> 1}};
  for (const auto& c : cases) EXPECT_EQ(ExtractBits(kWord, c.lsb, 0, c.size), c.field) << c.lsb << " " << c.size;
}

// A masked type gets a word with the mask's highest bit and the one above it set.
TEST_F(DataTypes, QuantitiesAndCounts) {
  // Values are printed with six decimals, so a small factor shows only on a large count: at 0.025
  // s for a million, a single tmc_on_time would print as zero.
  constexpr uint64_t kMillion = 1'000'000;
  // In 0x608 bit 10 must be dropped, which leaves 0x208 or 520: an eighth of it is 65 A, and half
  // of it 260 C. For tvid, 0 is no voltage and the steps of 5 mV start at 1, so that 151 gives
  // 0.25 + 150 * 0.005 = 1 V. UINT64_MAX ends in 616 where it passes through a double, and in 615
  // where it stays an integer. With 2^58 + 3 the product's 2^64 is lost, and 3 * 64 = 192 remains.
  // Type names are case-sensitive.
  const struct {
    std::string types;
    uint64_t word;
    std::string expected;
  } cases[] = {
      {"tps_icc ticc", 0x608, "65.000000 A"},
      {"ttemp", 0x608, "260.000000 C"},
      {"tsirp_icc", 0xC04, "257.000000 A"},
      {"tbeta", 32768, "65535.000000 scalar"},
      {"tvr_icc", 0x18000, "128.000000 A"},
      {"tenergy", 0x1'8000'0000, "131072.000000 J"},
      {"tshort_volts", 0x180, "1.000000 V"},
      {"tvr_temp", 0x1C8, "200.000000 C"},
      {"tscalability", 0x380, "1.500000 percent"},
      {"tbandwidth_64B", (uint64_t{1} << 58) + kMillion, "64.000000 MB"},
      {"tbw_1024B", kMillion, "1024.000000 MB"},
      {"tbw_32B", kMillion, "32.000000 MB"},
      {"tbw_64B", kMillion, "64.000000 MB"},
      {"tbw_B", kMillion, "1.000000 MB"},
      {"tbw_KB", kMillion, "1000.000000 MB"},
      {"tcdclk_freq tclk_freq", kMillion, "1000000.000000 MHz"},
      {"tcep_volts", kMillion, "2000.000000 V"},
      {"tcycle_count", UINT64_MAX, "18446744073709551616.000000 cycles"},
      {"tdiec_block_cause", kMillion, "10000000.000000 us"},
      {"tpackage_energy tenergy_J", 0x1'0000'0000, "262144.000000 J"},
      {"timon_energy tvr_energy", 0x1'0000'0000, "262144.000000 10nJ"},
      {"tgt_pstate tratio_50", kMillion, "50000.000000 GHz"},
      {"tia_pstate tratio_100 tllc_pstate", kMillion, "100000.000000 GHz"},
      {"tisp_ps_pstate tratio_25", kMillion, "25000.000000 GHz"},
      {"tratio_33", kMillion, "33000.000000 GHz"},
      {"tratio_16", kMillion, "16670.000000 GHz"},
      {"tisp_is_pstate", 4, "0.400000 GHz"},
      {"tisp_is_pstate", 0, "0.000000 GHz"},
      {"tipu_icc", kMillion, "6250000.000000 %"},
      {"tltr", kMillion, "1000000.000000 us"},
      {"tmc_cycles", kMillion, "833250.000000 cycles"},
      {"tmc_on_time", kMillion, "0.025000 s"},
      {"tms_time", kMillion, "1000.000000 s"},
      {"tsb_0.5_time", kMillion, "0.005000 s"},
      {"tsb_time", kMillion, "0.002500 s"},
      {"tseconds", 1, "400000000.000000 s"},
      {"txtal_time_19_2", 19'200'000'000, "1000.000000 s"},
      {"tresidency", kMillion, "10000000.000000 ns"},
      {"tplatform_temperature", kMillion, "31250.000000 C"},
      {"tvid", 0, "0.000000 V"},
      {"tvid", 1, "0.250000 V"},
      {"tvid", 151, "1.000000 V"},
      {"twp_volts", kMillion, "2500.000000 V"},
      {"ttemperature", 0xFE, "-2 C"},
      {"ttemperature", 0x80, "-128 C"},
      {"ttemperature", 0x17F, "127 C"},
      {"tgt_clk_counter_div64 tgt_clk_cnt", (uint64_t{1} << 58) + 3, "192 cycles"},
      {"tstring tTBD tevent_counter tpkgc_ltr tuclk_counter tstress_counter tdclk_counter tspare tgeneric_counter "
       "tgeneric_sample",
       UINT64_MAX, "18446744073709551615"},
      {"tperf_limit_gt tperf_limit_llc tperf_limit_ipu", 250, "250 percent"},
      {"txtal_strap", 0, "24.000000 MHz"},
      {"txtal_strap", 1, "19.200000 MHz"},
      {"txtal_strap", 2, "38.400000 MHz"},
      {"txtal_strap", 3, "25.000000 MHz"},
      {"txtal_strap", 4, "0.000000 MHz"},
      {"t tslowloop", 5, ""},
      {"TTEMP tperf_limit_module_12", 5, "no record"},
  };
  for (const auto& c : cases) {
    for (const std::string& type : Words(c.types)) EXPECT_EQ(Convert(type, c.word), c.expected) << type;
  }
  // The modules run from 0 to 11; the table above has 12, the first number without a type.
  for (int module = 0; module < 12; ++module) {
    EXPECT_EQ(Convert("tperf_limit_module_" + std::to_string(module), 7), "7 percent") << module;
  }
}

TEST_F(DataTypes, CodesHaveNames) {
  // Each list gives the names of consecutive codes from firstCode on, and mostly ends one past the
  // last known code to pin the range. A name need not contain its code: for tpkg_cstate code 1 is
  // C2, and for ttypec_cstate code 8 is TC10. The tsvid_ps code 2^32 would read as PS0 if it were
  // cut to 32 bits.
  const struct {
    std::string type;
    uint64_t firstCode;
    std::string names;
  } cases[] = {
      {"tproduct_id", 21, "Unknown XRBUY XRBH XRBS Unknown"},
      {"tproduct_id", 78, "Unknown YWK-P YWK-S Unknown"},
      {"trecord_type", 0, "Unknown PMC Unknown PUNIT Unknown"},
      {"tccp_wp_cstate", 0, "C6_or_CRST C0 Unknown"},
      {"tllc_cstate", 0, "C0 Unknown C3 C6 Unknown Unknown Unknown RST Unknown"},
      {"tsvid_ps", 0, "PS0 PS1 PS2 PS3 PS4 Unknown"},
      {"tsvid_ps", 0x1'0000'0000, "Unknown"},
      {"ticcreq", 0, "SSEL SSEH AVX128L AVX128H AVX256L AVX256H Unknown"},
      {"tpkg_cstate", 0, "C0 C2 C3 C6 C7 C8 C9 C10 Unknown"},
      {"tipu_ps_cstate", 0, "C0 C6 Unknown"},
      {"ttypec_cstate", 0, "TC0 TC1 TC2 Unknown Unknown TC5 TC6 TC7 TC10 Unknown"},
      {"tmemss_cstate", 0, "C0 Unknown"},
      {"tgt_cstate", 0, "RC6 RC0 Unknown"},
  };
  for (const auto& c : cases) {
    uint64_t code = c.firstCode;
    for (const std::string& name : Words(c.names)) EXPECT_EQ(Convert(c.type, code++), name) << c.type;
  }
}

TEST_F(DataTypes, CrystalTimeFollowsTheStrapOfTheSameRead) {
  Describe("0x0", "Time", "txtal_time");
  Describe("0x8", "XtalFreq", "none", "4", "3");
  const std::string ticks = FormatHex(96'000'000);
  // The strap is bits 4 to 6, and the other bits set here must not matter: 0xbf gives 3, so 25
  // MHz, and 96,000,000 / 25,000,000 = 3.84 s. Strap 4 has no frequency and gives 0 rather than a
  // division by zero.
  const std::pair<const char*, std::string> cases[] = {
      {"0x0f", "4.000000"}, {"0x1f", "5.000000"}, {"0x2f", "2.500000"}, {"0xbf", "3.840000"}, {"0x4f", "0.000000"}};
  for (const auto& [strap, seconds] : cases) {
    EXPECT_THAT(Decode({{"0x0", ticks}, {"0x8", strap}}), ElementsAre("G.Time=" + seconds + " s"));
  }
  // Without the strap's word the time is still reported, as 0.
  EXPECT_THAT(Decode({{"0x0", ticks}}), ElementsAre("G.Time=0.000000 s"));

  // When the strap's own position cannot be read, the time that depends on it gets no record at
  // all.
  Describe("0x8", "XtalFreq", "none", "four");
  EXPECT_THAT(Decode({{"0x0", ticks}, {"0x8", "0"}}), IsEmpty());
}

TEST_F(DataTypes, CausesAreSharesOfTheirOwnTotal) {
  Describe("0x0", "Block", "tpkgc_block_cause");
  Describe("0x0", "Wake", "tpkgc_wake_cause");
  Describe("0x8", "PackageCstateBlockRefcnt", "none", "0", "8");
  Describe("0x8", "PackageCstateWakeRefcnt", "none", "8", "8");
  // Each cause has its own total in the second word: 16 of the low byte's 0x40 is 25 %, and 16 of
  // the next byte's 0x08 is 200 %, so shares are not capped at 100. A total that is zero or was
  // not read gives 0 %.
  EXPECT_THAT(Decode({{"0x0", "0x10"}, {"0x8", "0x0840"}}), ElementsAre("G.Block=25.000000 %", "G.Wake=200.000000 %"));
  EXPECT_THAT(Decode({{"0x0", "0x10"}, {"0x8", "0"}}), ElementsAre("G.Block=0.000000 %", "G.Wake=0.000000 %"));
  EXPECT_THAT(Decode({{"0x0", "0x10"}}), ElementsAre("G.Block=0.000000 %", "G.Wake=0.000000 %"));
}

TEST_F(DataTypes, ASampleWithAnUnreadablePositionCostsOnlyItself) {
  // Numbers are read from the front, past blanks and a plus sign, up to the first character that
  // does not fit: this lsb is 4, and the word " 0xAB!" is 0xAB, so the field is 0xA or 10. The
  // lowest 32-bit lsb wraps to 0 and gives 0xB or 11.
  Describe("0x0", "Blanks", "tspare", " \n+4 bits", "4");
  Describe("0x0", "Lowest", "tspare", "-2147483648", "4");
  // This lsb and the next two sizes, one past the 32-bit range and one empty, drop their samples.
  // A word that is no number drops nothing: NoWord is reported as 0.
  Describe("0x0", "Null", "tspare", "null");
  Describe("0x0", "TooLarge", "tspare", "0", "2147483648");
  Describe("0x0", "Empty", "tspare", "0", "");
  Describe("0x8", "NoWord", "tspare");
  EXPECT_THAT(Decode({{"0x0", " 0xAB!"}, {"0x8", "zero"}}), ElementsAre("G.Blanks=10", "G.Lowest=11", "G.NoWord=0"));
}

#ifdef _WIN32  // a native machine need not have any such locale
TEST_F(DataTypes, TheHostsLocaleDoesNotChangeTheDecimalPoint) {
  ASSERT_NE(std::setlocale(LC_ALL, "German"), nullptr);
  // 25 halves are 12.5; formatting that followed the locale would write a comma.
  EXPECT_EQ(Convert("ttemp", 25), "12.500000 C");
  // The locale belongs to the whole process, so later tests would inherit it. The check above is
  // an EXPECT, so this line runs even when it fails.
  std::setlocale(LC_ALL, "C");
}
#endif

}  // namespace
