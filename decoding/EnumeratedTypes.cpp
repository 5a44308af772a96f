// Data types whose value is a code with a name, or a plain count.
#include <algorithm>
#include <span>

#include "DataTypes.h"
#include "Text.h"

namespace {

struct NamedCode {
  uint64_t code;
  std::string_view name;
};

// These tables are searched by code and not indexed, so they may have gaps. Here 22 gives XRBUY,
// while 25 gives Unknown.
constexpr NamedCode kProducts[] = {{22, "XRBUY"}, {23, "XRBH"}, {24, "XRBS"}, {79, "YWK-P"}, {80, "YWK-S"}};
constexpr NamedCode kRecordTypes[] = {{1, "PMC"}, {3, "PUNIT"}};
constexpr NamedCode kCoreStates[] = {{0, "C6_or_CRST"}, {1, "C0"}};
constexpr NamedCode kCacheStates[] = {{0, "C0"}, {2, "C3"}, {3, "C6"}, {7, "RST"}};
constexpr NamedCode kRegulatorStates[] = {{0, "PS0"}, {1, "PS1"}, {2, "PS2"}, {3, "PS3"}, {4, "PS4"}};
constexpr NamedCode kCurrentRequests[] = {{0, "SSEL"},    {1, "SSEH"},    {2, "AVX128L"},
                                          {3, "AVX128H"}, {4, "AVX256L"}, {5, "AVX256H"}};
constexpr NamedCode kPackageStates[] = {{0, "C0"}, {1, "C2"}, {2, "C3"}, {3, "C6"},
                                        {4, "C7"}, {5, "C8"}, {6, "C9"}, {7, "C10"}};
constexpr NamedCode kIpuStates[] = {{0, "C0"}, {1, "C6"}};
// Position and code differ from the fourth entry on: code 5 is TC5, code 8 is TC10, and 3 and 4
// are Unknown.
constexpr NamedCode kTypeCStates[] = {{0, "TC0"}, {1, "TC1"}, {2, "TC2"}, {5, "TC5"},
                                      {6, "TC6"}, {7, "TC7"}, {8, "TC10"}};
constexpr NamedCode kMemoryStates[] = {{0, "C0"}};
constexpr NamedCode kGraphicsStates[] = {{0, "RC6"}, {1, "RC0"}};

// Selects how TransformEnumerated turns the field into text and which unit goes with it.
enum class Rule { Count, Percent, Named, CrystalStrap, NoValue };

// `codes` matters to Rule::Named alone and stays empty for the others. It is a view, so the table
// behind it must live as long as the entry.
struct EnumeratedType {
  std::string_view name;
  Rule rule;
  std::span<const NamedCode> codes = {};
};

// The names are the keys under which a descriptor's datatype finds its handler. The parser builds
// no record for a datatype without a handler, so even types that yield no value need an entry to
// be handled.
constexpr EnumeratedType ULVTypeNames[] = {
    {"tstring", Rule::Count},
    {"tproduct_id", Rule::Named, kProducts},
    {"trecord_type", Rule::Named, kRecordTypes},
    {"txtal_strap", Rule::CrystalStrap},
    {"tccp_wp_cstate", Rule::Named, kCoreStates},
    {"tllc_cstate", Rule::Named, kCacheStates},
    {"tsvid_ps", Rule::Named, kRegulatorStates},
    {"ticcreq", Rule::Named, kCurrentRequests},
    {"tTBD", Rule::Count},
    {"tpkg_cstate", Rule::Named, kPackageStates},
    {"tipu_ps_cstate", Rule::Named, kIpuStates},
    {"ttypec_cstate", Rule::Named, kTypeCStates},
    {"tmemss_cstate", Rule::Named, kMemoryStates},
    {"tgt_cstate", Rule::Named, kGraphicsStates},
    {"tevent_counter", Rule::Count},
    {"tpkgc_ltr", Rule::Count},
    {"tuclk_counter", Rule::Count},
    {"tstress_counter", Rule::Count},
    {"tdclk_counter", Rule::Count},
    {"tspare", Rule::Count},
    {"tperf_limit_gt", Rule::Percent},
    {"tperf_limit_llc", Rule::Percent},
    {"tperf_limit_ipu", Rule::Percent},
    {"tperf_limit_module_0", Rule::Percent},
    {"tperf_limit_module_1", Rule::Percent},
    {"tperf_limit_module_2", Rule::Percent},
    {"tperf_limit_module_3", Rule::Percent},
    {"tperf_limit_module_4", Rule::Percent},
    {"tperf_limit_module_5", Rule::Percent},
    {"tperf_limit_module_6", Rule::Percent},
    {"tperf_limit_module_7", Rule::Percent},
    {"tperf_limit_module_8", Rule::Percent},
    {"tperf_limit_module_9", Rule::Percent},
    {"tperf_limit_module_10", Rule::Percent},
    {"tperf_limit_module_11", Rule::Percent},
    {"tgeneric_counter", Rule::Count},
    {"tgeneric_sample", Rule::Count},
    {"t", Rule::NoValue},
    {"tslowloop", Rule::NoValue},
};

// An empty table, like a code that is not listed, gives "Unknown", so the caller needs no error
// path.
std::string NameOf(uint64_t code, std::span<const NamedCode> codes) {
  const auto found = std::ranges::find(codes, code, &NamedCode::code);
  return std::string(found != codes.end() ? found->name : "Unknown");
}

TransformResult TransformEnumerated(const TransformInput& input, const EnumeratedType& type) {
  constexpr double kHertzPerMegahertz = 1'000'000;
  const uint64_t field = input.Field();
  switch (type.rule) {
    case Rule::Count:
      return {std::to_string(field), ""};
    case Rule::Percent:
      // The field is taken as a whole percentage without scaling: 37 becomes "37".
      return {std::to_string(field), "percent"};
    case Rule::Named:
      return {NameOf(field, type.codes), ""};
    case Rule::CrystalStrap:
      // Strap 1 gives 19,200,000 / 1,000,000 = 19.2. A strap of 4 or more names no crystal and
      // comes out as zero, still in MHz.
      return {FormatFixed(CrystalHertz(field) / kHertzPerMegahertz), "MHz"};
    case Rule::NoValue:
      // Leads to the empty value and unit below, which is a result and not a failure.
      break;
  }
  return {"", ""};
}

}  // namespace

void AddEnumeratedTypes(TransformHandlers& handlers) {
  for (const EnumeratedType& type : ULVTypeNames) {
    // The capture refers to the element of ULVTypeNames, which has static storage, and so outlives
    // the loop. Iterating over copies instead would leave the handlers with dangling references.
    handlers.emplace(type.name, [&type](const TransformInput& input) { return TransformEnumerated(input, type); });
  }
}
