// What the two generations of sampler have in common: above all, turning a sample set into records.
#include <algorithm>

#include "NumberText.h"
#include "TelemetryAggregatorConsumerLib.h"
#include "TelemetryDrivers.h"
#include "Text.h"

bool CompareGroupRecords(const DecodedSampleRecord& left, const DecodedSampleRecord& right) {
  return left.key < right.key;
}

bool CompareSampleRecords(const ULVSampleRecord& left, const ULVSampleRecord& right) { return left.key < right.key; }

void TelemetryAggregatorConsumerLib::SamplerRead::Refuse() {
  refused = true;
  status = kULVFailure;
  if (groups != nullptr) groups->clear();
  samples.clear();
}

void TelemetryAggregatorConsumerLib::SamplerRead::Sort() const {
  std::ranges::stable_sort(samples, CompareSampleRecords);
  if (groups != nullptr) std::ranges::stable_sort(*groups, CompareGroupRecords);
}

std::span<SamplerState> TelemetryAggregatorConsumerLib::KnownSamplers() {
  return std::span(m_Samplers).first(m_SamplerMetaData.count);
}

bool TelemetryAggregatorConsumerLib::IsSamplerCountSupported(uint64_t count) const {
  if (count <= kMaxSamplers) return true;
  TRACE(m_Trace, TRACE_ERROR, "\n Sampler count %d is greater than the maximum supported sampler count %d",
        static_cast<int>(count), kMaxSamplers);
  return false;
}

// A driver aborts the query while someone else has the samplers. They then count as running, so they can be stopped.
ULVStatus TelemetryAggregatorConsumerLib::SamplerQueryFailure(sys::Error error) {
  if (error != sys::kErrorOperationAborted) return kULVFailure;
  TRACE(m_Trace, TRACE_ERROR, "\n ULV Sampler Interface is already in use !");
  m_SamplerMetaData.count = kMaxSamplers;
  for (SamplerState& sampler : m_Samplers) sampler.running = true;
  return kULVSamplerInUse;
}

void TelemetryAggregatorConsumerLib::ProcessSampleSet(size_t sampler, size_t setIndex, ByteView answer,
                                                      SampleSetLayout layout, SamplerRead& read) {
  const uint64_t key = answer.Read<uint64_t>(layout.keyOffset).value_or(0);
  if (key == 0 || read.refused) return;

  // The set holds one word for each selection bit, even where two group ids are spellings of the same address.
  RawSampleMap raw;
  const std::vector<SampledWord>& words = m_Samplers[sampler].words;
  for (size_t i = 0, position = 0; i < words.size(); ++i) {
    if (i > 0 && words[i].selectionBit != words[i - 1].selectionBit) ++position;
    const auto word = answer.Read<uint64_t>(layout.dataOffset + position * kWordBytes);
    if (position >= layout.dataCount || !word) break;
    raw.emplace(words[i].groupId, FormatHex(*word));
  }

  if (read.groups != nullptr) {
    try {
      read.status = GetProcessedOutput(raw, m_Selections.names, *read.groups, key);
    } catch (const ReadRefused& refusal) {
      // The read fails whole, like one that runs out of memory.
      TRACE(m_Trace, TRACE_ERROR, "\n ULV Telemetry read fails: %s", refusal.what());
      read.Refuse();
      return;
    }
    if (read.status != kULVSuccess) {
      TRACE(m_Trace, TRACE_ERROR, "\n Error in getting processed ULV Sampler data for sampler instance %d !",
            static_cast<int>(setIndex));
    }
  }
  for (size_t selection = 0; selection < m_Selections.count; ++selection) {
    const auto word = raw.find(m_Selections.groupIds[selection]);
    if (word == raw.end()) continue;
    ULVSampleRecord record = {.value = ReadHex64(word->second).value, .key = key};
    CopyToField(record.name, m_Selections.names[selection]);
    read.samples.push_back(record);
  }
}
