// What the consumer library knows about the samplers and their configuration.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ULVTelemetryTypes.h"

// One sampler's configuration, which is also the legacy driver's start request.
struct SamplerConfigBlock {
  uint8_t active = 0;
  std::array<uint8_t, 3> unused = {};
  uint32_t samplerIndex = 0;
  uint64_t driverParameter = 0;
  uint32_t sampleSets = 0;
  uint32_t alsoUnused = 0;
  std::array<uint64_t, MAX_SAMPLER_VECTORS> selections = {};  // bit k of vector v selects word 64 v + k
};
static_assert(sizeof(SamplerConfigBlock) == 88);

// The selections that were accepted. While there is one, the samplers count as configured.
struct SamplerSelectionTable {
  std::array<std::string, MAX_NUM_OF_SAMPLER_SELECTIONS> names;
  uint64_t driverParameter = 0;
  uint32_t count = 0;
  std::array<std::string, MAX_NUM_OF_SAMPLER_SELECTIONS> groupIds;
};

struct SampledWord {
  uint64_t selectionBit = 0;
  std::string groupId;

  bool operator==(const SampledWord&) const = default;
};

struct SamplerState {
  SamplerConfigBlock block;
  std::vector<SampledWord> words;  // by ascending selection bit, which is the order in which they are delivered
  bool running = false;
};
