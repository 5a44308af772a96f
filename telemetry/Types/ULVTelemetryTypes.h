// The initialisation flags of telemetry, and what its samplers take and give.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "DecodedSampleRecord.h"

constexpr uint8_t kULVFindCurrentDriver = 1;
constexpr uint8_t kULVForceLegacyDriver = 2;
// The decoder files are those of the extension provider's device, not those of the consumer driver's.
constexpr uint8_t kULVExtensionProvider = 4;

constexpr int kMaxSamplers = 2;
constexpr int MAX_SAMPLER_VECTORS = 8;
constexpr int MAX_NUM_OF_SAMPLER_SELECTIONS = 64;
constexpr int MAX_NUM_OF_SAMPLER_OFFSET = 16;  // distinct words of one sampler

// This and ULVSamplerMetaData are also the legacy driver's answer.
struct ULVSamplerInfo {
  uint8_t available = 0;
  uint64_t driverValue = 0;     // passed on, but not used
  uint64_t selectionCount = 0;  // 64-bit selection vectors in a periodic request
  uint64_t dataCount = 0;       // words in a sample set
  uint32_t id = 0;
};
static_assert(sizeof(ULVSamplerInfo) == 40);

struct ULVSamplerMetaData {
  uint64_t count = 0;
  std::array<ULVSamplerInfo, kMaxSamplers> samplers;
};
static_assert(sizeof(ULVSamplerMetaData) == 88);

struct ULVSamplerConfig {
  std::array<std::string, MAX_NUM_OF_SAMPLER_SELECTIONS> selectionNames;  // sub-groups of the decoder files
  uint64_t driverParameter = 0;
  uint32_t selectionCount = 0;
  uint32_t sampleSets = 0;  // of one read; 0 in a configuration that is handed back
};

// One counter word of one sample set.
struct ULVSampleRecord {
  char name[kRecordTextSize];  // of the selection
  uint64_t value;
  uint64_t key;  // of the sample set
};
static_assert(sizeof(ULVSampleRecord) == 272);
