/*
 * Turns the names in a telemetry record into a target: RouteSample picks the field from the
 * sub-group, and a helper for that kind of sample keeps all the given processors or narrows them
 * to one by a number in the sample's name. A number that cannot be read becomes -1, which Pick
 * turns into an empty span, so a malformed name sets nothing. The spans returned are views into
 * the caller's list, which must outlive the route. ParseNumber stands apart from the routing and
 * converts text to a finite value.
 */
#include "SampleRouting.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "CoreFields.h"
#include "Text.h"

namespace Ovr {
namespace {

using Processors = std::span<const int32_t>;

constexpr std::string_view kCoreSample = "Core";
constexpr size_t kGroupSize = 4;
constexpr int32_t kNoIndex = -1;

// The result tells whether the character was there; callers for whom it is optional ignore it.
bool Skip(std::string_view& text, char character) {
  if (!text.starts_with(character)) return false;
  text.remove_prefix(1);
  return true;
}

// Drops what the C library would accept before a number and std::from_chars does not.
std::string_view FromFirstDigit(std::string_view text) {
  // Text of white space alone has no such position, and the limit then leaves an empty view
  // instead of cutting past the end.
  text.remove_prefix(std::min(text.find_first_not_of(kWhiteSpace), text.size()));
  // The plus stays in "+-5", so that the conversion fails instead of reading -5.
  if (!text.starts_with("+-")) Skip(text, '+');
  return text;
}

int32_t IndexOf(std::string_view text) { return ParseInteger(text).value_or(kNoIndex); }

// Samples count cores across all groups, so the index is taken modulo the group's size.
Processors Pick(Processors processors, int32_t index, size_t groupSize = kGroupSize) {
  // Index 9 in a group of four is 9 % 4 = 1, the second processor; index 7 gives 3, which a group
  // of two does not have. The test for an empty list must come before the modulo, because
  // ScalabilityTargets passes the list's length as the group size.
  if (index < 0 || processors.empty() || index % groupSize >= processors.size()) return {};
  return processors.subspan(index % groupSize, 1);
}

Processors FrequencyTargets(std::string_view platform, std::string_view subGroup, std::string_view name,
                            Processors processors) {
  if (!Contains(name, kFrequencySample)) return {};
  const bool samplesPerCore = platform == "HGS" || platform == "FEJ" || platform == "UMY";
  // On these platforms a name such as "IaPe_6" means one core, here position 6 % 4 = 2, unless the
  // sub-group is itself a CCP. Otherwise the value holds for all the processors given.
  if (!samplesPerCore || Contains(subGroup, "IA_EFFICIENT_FREQUENCY_CCP")) return processors;
  return Pick(processors, ParseCcpIndex(name));
}

Processors PairFrequencyTargets(std::string_view name, Processors processors) {
  // Reads the single character at position 4, so the name is expected to begin with "Core". A bare
  // "Core" yields an empty text and no processor.
  return Contains(name, kCoreSample) ? Pick(processors, IndexOf(name.substr(kCoreSample.size(), 1))) : Processors();
}

Processors ScalabilityTargets(std::string_view subGroup, std::string_view name, Processors processors) {
  constexpr std::string_view kUngrouped = "IA_SCALABILITY_CORE";
  constexpr size_t kMaxDigits = 2;
  if (!Contains(name, kCoreSample)) return {};
  // The prefix has 19 characters. "IA_SCALABILITY_CORE8" has its last underscore at 14 and
  // "IA_SCALABILITY_CORE_0" at 19, so both are ungrouped, while "IA_SCALABILITY_CORE8_11" has it
  // at 20. Ungrouped, the list's own length is the modulus, so any index that can be read finds a
  // processor.
  if (subGroup.rfind('_') <= kUngrouped.size()) return Pick(processors, ParseCoreIndex(name), processors.size());
  // A group such as "IA_SCALABILITY_CORE8_11", with samples like "Core9_..." and "Core10...".
  std::string_view digits = name.substr(kCoreSample.size(), kMaxDigits);
  // "Core9_..." gives "9_", cut to 9, and 9 % 4 = 1; "Core10..." gives 10 and position 2.
  if (Contains(digits, "_")) digits.remove_suffix(1);
  return Pick(processors, IndexOf(digits));
}

const char* WorkpointField(std::string_view platform, std::string_view name) {
  for (const char* field : {Field::kVoltage, Field::kCurrent, Field::kPsOverride}) {
    if (Contains(name, field)) return field;
  }
  // The exact name or the underscore is required, so that other names that merely begin with "Ps"
  // are not taken.
  return platform == "SIQ" && (name == "Ps" || name.starts_with("Ps_")) ? Field::kPsOverride : nullptr;
}

}  // namespace

SampleRoute RouteSample(std::string_view platform, std::string_view subGroup, std::string_view name,
                        Processors processors) {
  // The text tested here does not occur inside "IA_GT_EFFICIENT_FREQUENCY", so the two frequency
  // tests cannot both match.
  if (Contains(subGroup, "IA_EFFICIENT_FREQUENCY")) {
    return {Field::kEfficientFrequency, FrequencyTargets(platform, subGroup, name, processors)};
  }
  if (Contains(subGroup, "IA_GT_EFFICIENT_FREQUENCY")) {
    return {Field::kEfficientFrequency, PairFrequencyTargets(name, processors)};
  }
  if (Contains(subGroup, "IA_SCALABILITY"))
    return {Field::kScalability, ScalabilityTargets(subGroup, name, processors)};
  if (Contains(subGroup, "CCP_WORKPOINT") || Contains(subGroup, "MODULE_WORKPOINT")) {
    const char* field = WorkpointField(platform, name);
    // An unknown name yields a null field, and the processors are emptied with it: a route with
    // processors always has a field.
    return {field, field != nullptr ? processors : Processors()};
  }
  if (platform == "SIQ" && Contains(subGroup, "_DLVR_CURRENT") &&
      (Contains(name, "Dlvr Current") || Contains(name, "DLVR"))) {
    return {Field::kCurrent, processors};
  }
  return {};
}

// The C library reads "0x1A" as 26 and "0x1.8p1" as 3; std::from_chars wants the hexadecimal digits without "0x".
// Nothing is hexadecimal unless a digit follows the prefix: "0xZ" is the number 0 followed by other text.
std::optional<std::string_view> HexadecimalDigits(std::string_view unsignedText) {
  // The cast is needed because std::isxdigit is undefined for negative character values.
  const auto isHexDigit = [](char character) { return std::isxdigit(static_cast<unsigned char>(character)) != 0; };
  if (unsignedText.size() < 3 || unsignedText[0] != '0' || (unsignedText[1] != 'x' && unsignedText[1] != 'X')) {
    return std::nullopt;
  }
  const std::string_view digits = unsignedText.substr(2);
  const bool hasDigit = isHexDigit(digits[0]) || (digits.size() > 1 && digits[0] == '.' && isHexDigit(digits[1]));
  return hasDigit ? std::optional(digits) : std::nullopt;
}

std::optional<double> ParseNumber(std::string_view text) {
  text = FromFirstDigit(text);
  const bool isNegative = text.starts_with('-');
  // The sign stands before the prefix, so it is left out here and put back below: "-0x1A" is read
  // as 26 and becomes -26. In the decimal case std::from_chars handles the minus itself.
  const std::optional<std::string_view> hexadecimal = HexadecimalDigits(text.substr(isNegative ? 1 : 0));
  double value = 0;
  const bool converted = hexadecimal ? std::from_chars(hexadecimal->data(), hexadecimal->data() + hexadecimal->size(),
                                                       value, std::chars_format::hex)
                                               .ec == std::errc()
                                     : std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
  if (hexadecimal && isNegative) value = -value;
  // std::from_chars also accepts "inf" and "nan", which are dropped here. Text after the number is
  // allowed, so "12.5 MHz" gives 12.5.
  return converted && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  text = FromFirstDigit(text);
  int32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12a" fails because the conversion stops before the end, and a number too large for 32 bits
  // fails through the error code. "-3" is accepted here; Pick rejects it later.
  return result.ec == std::errc() && result.ptr == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

int32_t ParseCcpIndex(std::string_view name) {
  constexpr std::string_view kCcp = "Ccp";
  if (!name.starts_with(kFrequencySample)) return kNoIndex;
  name.remove_prefix(kFrequencySample.size());
  Skip(name, '_');
  // If a space was skipped but no "Ccp" follows, as in "IaPe 3", the next line reads the number
  // from the text already shortened.
  if (Skip(name, ' ') && Contains(name, kCcp)) return IndexOf(name.substr(name.find(kCcp) + kCcp.size()));
  return name.empty() ? 0 : IndexOf(name);
}

int32_t ParseCoreIndex(std::string_view name) {
  if (!Contains(name, kCoreSample)) return kNoIndex;
  // The word may stand anywhere in the name, but everything after its first occurrence and one
  // optional underscore must be the number: "Core5_x" gives -1.
  name.remove_prefix(name.find(kCoreSample) + kCoreSample.size());
  Skip(name, '_');
  return IndexOf(name);
}

}  // namespace Ovr
