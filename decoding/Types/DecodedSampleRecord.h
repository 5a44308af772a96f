// One decoded telemetry value, as it travels from the parser to the providers. Every text is zero-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kRecordTextSize = 256;

struct DecodedSampleRecord {
  char groupKey[kRecordTextSize];  // the raw key of the word that holds the sample
  char sampleName[kRecordTextSize];
  char value[kRecordTextSize];
  char unit[kRecordTextSize];
  char subGroup[kRecordTextSize];
  uint64_t key;  // of the sample set, in a sampler's results; otherwise 0
};
static_assert(sizeof(DecodedSampleRecord) == 1288);
