// Data types whose value is a quantity: scaled fields, shares of another sample, and residencies.
#include <algorithm>
#include <optional>

#include "Bits.h"
#include "DataTypes.h"
#include "NumberText.h"
#include "Text.h"

namespace {

constexpr unsigned kWholeField = 64;
constexpr unsigned kTimes64 = 6;                  // as a shift
constexpr double kEnergyUnit = 0.00006103515625;  // 2 to the power of -14
constexpr double kFixedCrystalHertz = 38'400'000;

// One row of the table below. The result is the lowest `bits` of the field, shifted left by
// `shift`, times `factor`, written with `unit`.
struct ScaledType {
  std::string_view name;
  double factor;
  std::string_view unit;
  unsigned bits = kWholeField;  // of the field, from the lowest
  unsigned shift = 0;           // to the left, within 64 bits
};

// The registered handlers refer to these rows instead of copying them, so the table must live as
// long as the handlers do. Rows that give no width use the whole field.
constexpr ScaledType kScaledTypes[] = {
    {"tps_icc", 0.125, "A", 10},
    {"ticc", 0.125, "A", 10},
    {"ttemp", 0.5, "C", 10},
    {"tsirp_icc", 0.25, "A", 11},
    {"tbeta", 1.999969482421875, "scalar"},
    {"tvr_icc", 0.00390625, "A", 16},
    {"tenergy", kEnergyUnit, "J", 32},
    {"tshort_volts", 0.0078125, "V", 8},
    {"tvr_temp", 1, "C", 8},
    {"tscalability", 0.00390625, "percent", 9},
    {"tbandwidth_64B", 0.000001, "MB", kWholeField, kTimes64},
    {"tbw_1024B", 0.001024, "MB"},
    {"tbw_32B", 0.000032, "MB"},
    {"tbw_64B", 0.000064, "MB"},
    {"tbw_B", 0.000001, "MB"},
    {"tbw_KB", 0.001, "MB"},
    {"tcdclk_freq", 1, "MHz"},
    {"tclk_freq", 1, "MHz"},
    {"tcep_volts", 0.002, "V"},
    {"tcycle_count", 1, "cycles"},
    {"tdiec_block_cause", 10, "us"},
    {"tpackage_energy", kEnergyUnit, "J"},
    {"tenergy_J", kEnergyUnit, "J"},
    {"timon_energy", kEnergyUnit, "10nJ"},
    {"tvr_energy", kEnergyUnit, "10nJ"},
    {"tgt_pstate", 0.05, "GHz"},
    {"tratio_50", 0.05, "GHz"},
    {"tia_pstate", 0.1, "GHz"},
    {"tratio_100", 0.1, "GHz"},
    {"tllc_pstate", 0.1, "GHz"},
    {"tisp_ps_pstate", 0.025, "GHz"},
    {"tratio_25", 0.025, "GHz"},
    {"tratio_33", 0.033, "GHz"},
    {"tratio_16", 0.01667, "GHz"},
    {"tipu_icc", 6.25, "%"},
    {"tltr", 1, "us"},
    {"tmc_cycles", 0.83325, "cycles"},
    {"tmc_on_time", 0.000000025, "s"},
    {"tms_time", 0.001, "s"},
    {"tsb_0.5_time", 0.000000005, "s"},
    {"tsb_time", 0.0000000025, "s"},
    {"tseconds", 400'000'000, "s"},
    {"txtal_time_19_2", 1.0 / 19'200'000, "s"},
    {"tresidency", 10, "ns"},
    {"tplatform_temperature", 0.03125, "C"},
    {"twp_volts", 0.0025, "V"},
};

double FieldAsDouble(const TransformInput& input) { return static_cast<double>(input.Field()); }

// A divisor of zero, as from a missing companion sample, gives 0 instead of an infinity or a NaN.
double QuotientOrZero(double dividend, double divisor) { return divisor > 0 ? dividend / divisor : 0; }

// The value of another sample of the same read.
std::optional<uint64_t> FindCompanion(const TransformInput& input, std::string_view name) {
  // The raw words are searched in the map's order, and the first group that describes a sample of
  // this name decides. Words whose key has no descriptor are passed over.
  for (const auto& [key, word] : input.rawSamples) {
    const auto group = input.descriptors.find(key);
    if (group == input.descriptors.end()) continue;
    const auto sample = group->second.find(name);
    if (sample == group->second.end()) continue;
    const auto number = [](std::string_view text) { return ReadDecimal(text).ValueOrThrow("stoi"); };
    const SampleDescriptor& companion = sample->second;
    // A word that is not hexadecimal counts as 0, since the value is used without its error, while
    // a bit position or size that is no number throws.
    return ExtractBits(ReadHex64(word).value, number(companion.lsb), number(companion.msb), number(companion.size));
  }
  return std::nullopt;
}

// Without the strap sample the frequency is 0, which callers must take as unknown and not divide
// by.
double StrappedCrystalHertz(const TransformInput& input) {
  const auto strap = FindCompanion(input, "XtalFreq");
  return strap ? CrystalHertz(*strap) : 0;
}

// The mask comes before the shift, so bits above the field never reach the result. For "tps_icc",
// a field of 1028 keeps its lowest 10 bits, 4, and gives 0.5 A; for "tbandwidth_64B", 1000 becomes
// 64000 and gives 0.064 MB.
TransformResult TransformScaled(const TransformInput& input, const ScaledType& type) {
  const uint64_t field = (input.Field() & LowBits(type.bits)) << type.shift;
  return {FormatFixed(static_cast<double>(field) * type.factor), type.unit};
}

// The field divides a fixed clock.
TransformResult TransformClockDivider(const TransformInput& input) {
  constexpr double kUndividedGigahertz = 1.6;
  // A field of 4 gives 0.4 GHz, and a field of 0 gives 0.
  return {FormatFixed(QuotientOrZero(kUndividedGigahertz, FieldAsDouble(input))), "GHz"};
}

// Code 0 means off; the others count steps from a floor.
TransformResult TransformVoltageId(const TransformInput& input) {
  constexpr uint64_t kFloorSteps = 49;
  constexpr double kVoltsPerStep = 0.005;
  const double volts = static_cast<double>(input.Field() + kFloorSteps) * kVoltsPerStep;
  // The minimum only matters for code 0, where the floor alone would give 0.245 V and the field
  // gives 0. Code 1 gives 50 steps, 0.25 V, which is already below the code itself.
  return {FormatFixed(std::min(volts, FieldAsDouble(input))), "V"};
}

// The low byte is read as two's complement: 0xF6 gives -10. Higher bits are dropped.
TransformResult TransformSignedTemperature(const TransformInput& input) {
  return {std::to_string(static_cast<int8_t>(input.Field())), "C"};
}

// The counter ticks once in 64 cycles, so a field of 3 gives 192. The result stays an integer and
// is written without decimals.
TransformResult TransformClockCycles(const TransformInput& input) {
  return {std::to_string(input.Field() << kTimes64), "cycles"};
}

// The field counts crystal ticks, and the frequency comes from another sample of the same read;
// without that sample the time is 0.
TransformResult TransformCrystalTime(const TransformInput& input) {
  return {FormatFixed(QuotientOrZero(FieldAsDouble(input), StrappedCrystalHertz(input))), "s"};
}

// The share of this cause in the total that the sample `totalName` holds. A total that is absent
// or zero gives 0 %.
TransformResult TransformCauseRefcount(const TransformInput& input, std::string_view totalName) {
  const auto total = static_cast<double>(FindCompanion(input, totalName).value_or(0));
  return {FormatFixed(QuotientOrZero(FieldAsDouble(input), total) * kFullPercent), "%"};
}

// The slot is found by the sample's name, and the store computes the percentage for it. The field
// is cut to 32 bits, the width in which the store keeps a PCH counter.
TransformResult TransformPchResidency(const TransformInput& input) {
  ResidencyStore& store = input.registry.Residency();
  return {store.ComputePchResidencyPercent(store.PchSlot(input.sampleName), static_cast<uint32_t>(input.Field())), "%"};
}

// The registry decides by name which samples have a slot. One without a slot gives 0 % and never
// reaches the store.
TransformResult TransformLpmResidency(const TransformInput& input, double crystalHertz) {
  const std::optional<uint8_t> slot = input.registry.LpmSlot(input.sampleName);
  if (!slot) return {FormatFixed(0), "%"};
  return {input.registry.Residency().ComputeLpmResidencyPercent(*slot, FieldAsDouble(input), crystalHertz), "%"};
}

}  // namespace

// Neither emplace nor insert replaces an entry, so a name that is already in `handlers` keeps its
// handler, and a name in both the table and the list below would keep the table's.
void AddNumericTypes(TransformHandlers& handlers) {
  using Input = const TransformInput&;
  for (const ScaledType& type : kScaledTypes) {
    // The capture refers to the row in the static table, not to anything local to the loop, so it
    // stays valid after this function returns.
    handlers.emplace(type.name, [&type](Input input) { return TransformScaled(input, type); });
  }
  handlers.insert({
      {"tisp_is_pstate", TransformClockDivider},
      {"tvid", TransformVoltageId},
      {"ttemperature", TransformSignedTemperature},
      {"tgt_clk_counter_div64", TransformClockCycles},
      {"tgt_clk_cnt", TransformClockCycles},
      {"txtal_time", TransformCrystalTime},
      {"tpkgc_block_cause", [](Input input) { return TransformCauseRefcount(input, "PackageCstateBlockRefcnt"); }},
      {"tpkgc_wake_cause", [](Input input) { return TransformCauseRefcount(input, "PackageCstateWakeRefcnt"); }},
      {"tpch_time_s", TransformPchResidency},
      {kStrappedResidencyType, [](Input input) { return TransformLpmResidency(input, StrappedCrystalHertz(input)); }},
      {kFixedResidencyType, [](Input input) { return TransformLpmResidency(input, kFixedCrystalHertz); }},
  });
}
