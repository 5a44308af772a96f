#include "IULVAggregatorParser.h"

#include <algorithm>
#include <exception>
#include <new>

#include "NumberText.h"
#include "ProcessState.h"
#include "Text.h"

namespace {

// In the order of the search: the first one that occurs anywhere in the path wins.
constexpr std::string_view kPlatformCodes[] = {"qzn", "ywk", "kvd", "zob", "hgs", "fej", "umy", "siq"};

struct ParserProcessState {
  std::string CurrentAggregatorId;
};

}  // namespace

std::unique_ptr<IULVParser> CreateAggregatorParser(const TraceModule* trace) {
  try {
    return std::make_unique<IULVAggregatorParser>(trace);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

ULVStatus IULVAggregatorParser::DecodeSamples(const SampleDescriptorTree& tree, const RawSampleMap& raw,
                                              std::string_view subGroup, uint64_t& count, bool allSamples) {
  count = 0;
  if (tree.empty()) return kULVFailure;

  const auto decodeWord = [&](const RawSampleMap::value_type& word) {
    const auto group = tree.find(word.first);
    if (group == tree.end()) return;
    for (const auto& sample : group->second) {
      if (allSamples || sample.second.sampleSubGroup == subGroup) {
        DecodeOneSample(tree, raw, word.first, word.second, count, sample);
      }
    }
  };
  if (allSamples) {
    std::ranges::for_each(raw, decodeWord);
    return kULVSuccess;
  }
  const auto groupId = m_SubGroupIndex.find(subGroup);
  if (groupId == m_SubGroupIndex.end()) return kULVFailure;
  if (const auto word = raw.find(groupId->second); word != raw.end()) decodeWord(*word);
  return kULVSuccess;
}

void IULVAggregatorParser::DecodeOneSample(const SampleDescriptorTree& tree, const RawSampleMap& raw,
                                           std::string_view groupKey, std::string_view rawValue, uint64_t& count,
                                           const SampleGroup::value_type& sample) {
  const auto& [name, descriptor] = sample;
  const auto lsb = ReadDecimal(descriptor.lsb);
  const auto msb = ReadDecimal(descriptor.msb);
  const auto size = ReadDecimal(descriptor.size);
  const TransformHandler* handler = m_Registry.FindHandler(descriptor.datatype);
  if (handler != nullptr && lsb && msb && size) {
    // Before the conversion, which may move the state of a residency on.
    if (m_ReadRecords == kMaxReadRecords) RefuseRead();
    try {
      DecodedSample decoded;
      InvokeTransform(*handler,
                      {m_Registry, groupKey, ReadHex64(rawValue).value, lsb.value, msb.value, size.value, descriptor,
                       name, raw, tree},
                      &decoded);
      m_Registry.Samples().emplace(name, std::move(decoded));
      ++m_ReadRecords;
    } catch (const std::bad_alloc&) {
      // The whole read fails: without this sample, the next would take its place for a reader that goes by position.
      m_Registry.Samples().clear();
      throw;
    } catch (const std::exception&) {
      // A sample that cannot be converted has no record; the others of the read are not affected.
    }
  }
  count = m_Registry.Samples().size();
}

void IULVAggregatorParser::StartRead() { m_ReadRecords = 0; }

// As when memory runs out: what the read holds is gone, so that none of it is taken for the whole.
void IULVAggregatorParser::RefuseRead() {
  m_Registry.Samples().clear();
  throw ReadRefused("the read would build more than " + std::to_string(kMaxReadRecords) + " records");
}

ULVStatus IULVAggregatorParser::CopyDecodedRecords(std::span<DecodedSampleRecord> records) {
  auto record = records.begin();
  for (const auto& [name, sample] : m_Registry.Samples()) {
    if (record == records.end()) break;
    CopyToField(record->groupKey, sample.groupKey);
    CopyToField(record->sampleName, sample.sampleName);
    CopyToField(record->value, sample.value);
    CopyToField(record->unit, sample.unit);
    CopyToField(record->subGroup, sample.subGroup);
    ++record;
  }
  m_Registry.Samples().clear();
  return kULVSuccess;
}

void IULVAggregatorParser::SetCurrentAggregatorId(std::string_view id) {
  ProcessWide<ParserProcessState>().CurrentAggregatorId = id;
}

std::string IULVAggregatorParser::GetCurrentAggregatorId() const {
  return ProcessWide<ParserProcessState>().CurrentAggregatorId;
}

std::string IULVAggregatorParser::GetPlatformCode() const { return m_PlatformCode; }

std::string IULVAggregatorParser::DetectPlatformFromPath(std::string_view path) {
  const auto* found = std::ranges::find_if(kPlatformCodes, [=](std::string_view code) { return Contains(path, code); });
  m_PlatformCode = found != std::end(kPlatformCodes) ? *found : "unknown";
  return m_PlatformCode;
}
