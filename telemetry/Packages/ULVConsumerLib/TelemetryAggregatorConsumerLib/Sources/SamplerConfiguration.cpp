// From sub-group names to the selection bits of the samplers, for both generations.
#include <algorithm>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include "NumberText.h"
#include "TelemetryAggregatorConsumerLib.h"
#include "TelemetryDrivers.h"

namespace {

constexpr uint64_t kBitsPerVector = 64;
// The regions of one hardware sampler have this part of their GUID in common with its id.
constexpr BitField kGuidFamily = {24, 31};

// The address of a sample's word. The decimal ids of JSON files are none: read as hexadecimal, they would select some
// other word. Nor is a number beyond 32 bits.
std::optional<uint32_t> GroupAddress(std::string_view groupId) {
  if (!groupId.starts_with("0x")) return std::nullopt;
  const ParsedNumber<uint32_t> address = ReadHex32(groupId);
  return address ? std::optional(address.value) : std::nullopt;
}

}  // namespace

ULVStatus TelemetryAggregatorConsumerLib::ConfigureULVSampling(const ULVSamplerConfig& wanted, bool lenient,
                                                               ULVSamplerConfig& accepted) {
  TRACE(m_Trace, TRACE_ENTRY, "\nConfigureULVSampling ");
  ULVStatus status = ParseAllAggregators();
  if (status != kULVSuccess) return status;

  if (m_Selections.count != 0) {
    TRACE(m_Trace, TRACE_ERROR, "\n Sampler already configured !");
    status = kULVSamplerInUse;
  } else if (wanted.selectionCount > MAX_NUM_OF_SAMPLER_SELECTIONS) {
    TRACE(m_Trace, TRACE_ERROR, "\n Invalid NumofSelections: %d (max: %d). Rejecting configuration.",
          static_cast<int>(wanted.selectionCount), MAX_NUM_OF_SAMPLER_SELECTIONS);
    status = kULVInvalidParameter;
  } else {
    try {
      status = AcceptSelections(wanted, lenient);
      if (status == kULVSuccess) status = OrderSampledWords();
    } catch (const std::bad_alloc&) {
      status = kULVNoMemory;  // and half a configuration, which would block every later one
    }
    if (status != kULVSuccess) ResetSamplerConfiguration();
  }
  accepted = {m_Selections.names, m_Selections.driverParameter, m_Selections.count};
  return status;
}

void TelemetryAggregatorConsumerLib::ResetSamplerConfiguration() {
  m_Selections = {};
  for (SamplerState& sampler : m_Samplers) {
    sampler.block = {};
    sampler.words.clear();
  }
}

ULVStatus TelemetryAggregatorConsumerLib::GetSamplableMetrics(std::vector<std::string>& metrics) {
  TRACE(m_Trace, TRACE_ENTRY, "GetSamplableMetrics");
  metrics.clear();
  if (const ULVStatus status = ParseAllAggregators(); status != kULVSuccess) return status;
  const bool legacy = m_LegacyMode;
  const auto samplers = std::span(m_SamplerMetaData.samplers).first(m_SamplerMetaData.count);
  if (!legacy && std::ranges::none_of(samplers, &ULVSamplerInfo::available)) {
    TRACE(m_Trace, TRACE_ERROR, "\n No available samplers found !");
    return kULVFailure;
  }

  std::set<std::string_view> subGroups;
  for (const auto& [groupId, samples] : m_Descriptors) {
    for (const auto& [name, sample] : samples) {
      if (legacy ? IsSelectableByRegion(groupId, sample) : SamplerByGuid(sample).has_value()) {
        subGroups.insert(sample.sampleSubGroup);
      }
    }
  }
  metrics.assign(subGroups.begin(), subGroups.end());
  if (!legacy && metrics.empty()) TRACE(m_Trace, TRACE_INFO, "\n No samplable metrics found matching sampler UIDs !");
  return kULVSuccess;
}

ULVStatus TelemetryAggregatorConsumerLib::AcceptSelections(const ULVSamplerConfig& wanted, bool lenient) {
  const auto names = std::span(wanted.selectionNames).first(wanted.selectionCount);
  const bool tolerable =
      std::ranges::all_of(names, [&](const std::string& name) { return AcceptSelection(name, wanted) || lenient; });
  if (tolerable && m_Selections.count != 0) return kULVSuccess;
  TRACE(m_Trace, TRACE_ERROR, "\n Metric groups/containers selected are not supported in this platform !");
  return kULVSelectionsNotSupported;
}

// Selects one word: that of the sub-group's first sample which a sampler can reach. So the table never overflows.
bool TelemetryAggregatorConsumerLib::AcceptSelection(const std::string& name, const ULVSamplerConfig& wanted) {
  for (const auto& [groupId, samples] : m_Descriptors) {
    for (const auto& [sampleName, sample] : samples) {
      if (sample.sampleSubGroup != name) continue;
      const std::optional<size_t> index = HasHardwareSampler() ? SamplerByGuid(sample) : SamplerByRegion(sample);
      if (!index || !GroupAddress(groupId)) continue;
      SamplerState& sampler = m_Samplers[*index];
      if (sampler.block.active == 0) {
        sampler.block.active = 1;
        sampler.block.samplerIndex = static_cast<uint32_t>(*index);
        sampler.block.driverParameter = m_Selections.driverParameter = wanted.driverParameter;
        sampler.block.sampleSets = wanted.sampleSets;
      }
      const uint64_t bit = SelectionBit(*index, groupId);
      const uint64_t vector = bit / kBitsPerVector;
      if (vector >= MAX_SAMPLER_VECTORS) {
        TRACE(m_Trace, TRACE_ERROR,
              "\n ActualSelectionArrIndex %llu exceeds MAX_SAMPLER_VECTORS (%d). Skipping this selection.",
              static_cast<unsigned long long>(vector), MAX_SAMPLER_VECTORS);
        continue;
      }
      sampler.block.selections[vector] |= Bit(static_cast<unsigned>(bit % kBitsPerVector));
      sampler.words.push_back({bit, groupId});
      m_Selections.names[m_Selections.count] = name;
      m_Selections.groupIds[m_Selections.count++] = groupId;
      return true;
    }
  }
  return false;
}

ULVStatus TelemetryAggregatorConsumerLib::OrderSampledWords() {
  for (size_t index = 0; index < m_Samplers.size(); ++index) {
    std::vector<SampledWord>& words = m_Samplers[index].words;
    std::ranges::sort(words, {}, [](const SampledWord& word) { return std::tie(word.selectionBit, word.groupId); });
    words.erase(std::unique(words.begin(), words.end()), words.end());
    if (words.size() > MAX_NUM_OF_SAMPLER_OFFSET) {
      TRACE(m_Trace, TRACE_ERROR,
            "\n More than available unique offsets have been configured. Please ensure atmost %d unique offsets are "
            "configured for sampling the sampler %d!",
            static_cast<int>(m_SamplerMetaData.samplers[index].selectionCount), static_cast<int>(index));
      return kULVTooManySampledWords;
    }
  }
  return kULVSuccess;
}

std::optional<size_t> TelemetryAggregatorConsumerLib::SamplerByRegion(const SampleDescriptor& sample) const {
  const uint64_t index = sample.regionIndex;
  if (index >= m_SamplerMetaData.count || m_SamplerMetaData.samplers[index].available == 0) return std::nullopt;
  return index;
}

std::optional<size_t> TelemetryAggregatorConsumerLib::SamplerByGuid(const SampleDescriptor& sample) const {
  for (size_t index = 0; index < m_SamplerMetaData.count; ++index) {
    const ULVSamplerInfo& sampler = m_SamplerMetaData.samplers[index];
    if (sampler.available != 0 && sampler.id == sample.telemetryGuid) return index;
  }
  return std::nullopt;
}

// Only for a group id that is an address.
uint64_t TelemetryAggregatorConsumerLib::SelectionBit(size_t sampler, std::string_view groupId) const {
  return (uint64_t{GroupAddress(groupId).value_or(0)} - SamplerBase(sampler)) / kWordBytes;
}

// What the legacy sampler can be configured for: a word that lies within the reach of its selections.
bool TelemetryAggregatorConsumerLib::IsSelectableByRegion(std::string_view groupId,
                                                          const SampleDescriptor& sample) const {
  const std::optional<size_t> index = SamplerByRegion(sample);
  return index && !sample.sampleSubGroup.empty() && GroupAddress(groupId) &&
         SelectionBit(*index, groupId) / kBitsPerVector < MAX_SAMPLER_VECTORS;
}

// The address of the word that the sampler's first selection bit stands for.
uint64_t TelemetryAggregatorConsumerLib::SamplerBase(size_t sampler) const {
  // A JSON region's key base is no address.
  const auto address = [](const AggDiscoveryRecord& record) {
    return record.decoderFile.format == DecoderFormat::Xml ? record.keyBase : 0;
  };
  if (!HasHardwareSampler()) return sampler < m_Records.size() ? address(m_Records[sampler]) : 0;
  uint64_t base = 0;
  for (const AggDiscoveryRecord& record : m_Records) {
    if (kGuidFamily.Of(record.guid) != kGuidFamily.Of(m_SamplerMetaData.samplers[sampler].id)) continue;
    if (address(record) != 0 && (base == 0 || address(record) < base)) base = address(record);
  }
  return base;
}
