// The data types of telemetry samples: a conversion for each type name, the state that some conversions keep, and the
// results that wait to be copied out. It belongs to one parser and takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "RawSampleMap.h"
#include "ResidencyStore.h"
#include "SampleDescriptor.h"

class TransformRegistry;

// Bits lsb to lsb + size - 1; msb takes no part. A size of 0 gives the whole word, unshifted.
uint64_t ExtractBits(uint64_t raw, int64_t lsb, int64_t msb, int64_t size);

// One sample, and the read that it is part of.
struct TransformInput {
  TransformRegistry& registry;
  std::string_view groupKey;
  uint64_t raw;
  int64_t lsb;
  int64_t msb;
  int64_t size;
  const SampleDescriptor& descriptor;
  const std::string& sampleName;
  const RawSampleMap& rawSamples;
  const SampleDescriptorTree& descriptors;

  [[nodiscard]] uint64_t Field() const { return ExtractBits(raw, lsb, msb, size); }
};

struct TransformResult {
  std::string value;
  std::string_view unit;  // a literal
};

using TransformHandler = std::function<TransformResult(const TransformInput&)>;
using TransformHandlers = std::map<std::string_view, TransformHandler>;

struct DecodedSample {
  std::string groupKey;
  std::string sampleName;
  std::string value;
  std::string unit;
  std::string subGroup;
};
using DecodedSamples = std::multimap<std::string, DecodedSample>;

// Without a sample to fill, the conversion still runs and moves its state on.
void InvokeTransform(const TransformHandler& handler, const TransformInput& input, DecodedSample* sample);

class TransformRegistry {
 public:
  // The residency store traces through `trace`, when there is one.
  explicit TransformRegistry(const TraceModule* trace);

  // Null for an unknown data type.
  [[nodiscard]] const TransformHandler* FindHandler(std::string_view datatype) const;

  // A low-power-mode metric is a residency, whatever type its decoder file gives it.
  void ApplyLpmDatatype(std::string_view sampleId, std::string_view platformCode, std::string& datatype) const;

  // Any other name than the built-in ones has no slot, but counts as a low-power-mode metric from now on.
  std::optional<uint8_t> LpmSlot(const std::string& sampleName);

  DecodedSamples& Samples() { return m_DecodedSamples; }
  ResidencyStore& Residency() { return m_Residency; }

 private:
  TransformHandlers m_Handlers;
  DecodedSamples m_DecodedSamples;
  std::map<std::string, std::optional<uint8_t>, std::less<>> m_LpmMetricNames;
  ResidencyStore m_Residency;
};
