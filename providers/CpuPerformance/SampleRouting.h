// Which field of which processors a decoded telemetry record is for. Pure functions, the same in every locale.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Ovr {

struct SampleRoute {
  const char* field = nullptr;
  std::span<const int32_t> processors;  // empty for a record that sets nothing
};

// `processors` are those that the sub-group speaks for; the sample's name may narrow them down to one.
SampleRoute RouteSample(std::string_view platform, std::string_view subGroup, std::string_view name,
                        std::span<const int32_t> processors);

// The finite decimal number that the text begins with, after white space.
std::optional<double> ParseNumber(std::string_view text);
// Like ParseNumber, but nothing may follow the digits.
std::optional<int32_t> ParseInteger(std::string_view text);

// The number in "IaPe_3", "IaPe 3" or "IaPe Ccp3"; 0 for a bare "IaPe"; otherwise -1.
int32_t ParseCcpIndex(std::string_view name);
// The number that ends "Core5" or "Core_5"; otherwise -1.
int32_t ParseCoreIndex(std::string_view name);

// What the name of every efficient-frequency sample contains.
constexpr std::string_view kFrequencySample = "IaPe";

}  // namespace Ovr
