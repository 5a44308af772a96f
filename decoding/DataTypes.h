// The two families of data types, for the registry only.
#pragma once

#include <cstdint>
#include <string_view>

#include "TransformRegistry.h"

// Residencies in ticks of the crystal that the read's strap names, and of one that is always the same.
constexpr std::string_view kStrappedResidencyType = "txtal_time_residency_percent";
constexpr std::string_view kFixedResidencyType = "txtal_time_residency_percent_QZN";

// 0 for a strap that names no crystal.
constexpr double CrystalHertz(uint64_t strap) {
  constexpr double kCrystals[] = {24'000'000, 19'200'000, 38'400'000, 25'000'000};
  return strap < std::size(kCrystals) ? kCrystals[strap] : 0;
}

void AddNumericTypes(TransformHandlers& handlers);
void AddEnumeratedTypes(TransformHandlers& handlers);
