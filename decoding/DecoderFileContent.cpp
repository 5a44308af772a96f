#include "DecoderFileContent.h"

#include <numeric>

#include "DecodingErrors.h"

namespace {

// The start may build as much as the largest file may, far above what all the files of a real driver build.
constexpr uint64_t kMaxStartBuiltBytes = DecoderFileContent::MaxBuiltBytes(kMaxDecoderFileBytes);

std::string Figure(uint64_t value) { return std::to_string(value); }

}  // namespace

void RefuseLargerFile(uint64_t size) {
  throw DecoderFileRefused("it has " + Figure(size) + " bytes, more than the " + Figure(kMaxDecoderFileBytes) +
                           " that a decoder file may have");
}

size_t CountSamples(const SampleDescriptorTree& tree) {
  return std::accumulate(tree.begin(), tree.end(), size_t{0},
                         [](size_t count, const auto& group) { return count + group.second.size(); });
}

DecoderFileContent::DecoderFileContent(uint64_t fileBytes)
    : m_FileBytes(fileBytes), m_MaxBytes(MaxBuiltBytes(fileBytes)) {}

void DecoderFileContent::NoteSample(std::string_view name, const SampleDescriptor& sample, const std::string& groupId,
                                    bool filed) {
  for (const std::string* text : {&sample.length, &sample.description, &sample.sampleSubGroup, &sample.sampleType,
                                  &sample.size, &sample.lsb, &sample.msb, &sample.datatype, &sample.name, &groupId}) {
    m_Bytes += text->size();
  }
  m_Bytes += name.size();
  if (filed) m_Bytes += kBytesPerRecord;
  NoteSubGroup(sample.sampleSubGroup, groupId, true);
  if (m_Bytes <= m_MaxBytes) return;
  throw DecoderFileRefused("its samples would build more than " + Figure(m_MaxBytes) +
                           " bytes, the most that a file of " + Figure(m_FileBytes) +
                           " bytes may build (8 times its size and 1 MiB)");
}

void DecoderFileContent::NoteRecords(size_t records) {
  m_Records += records;
  if (m_Records <= kMaxFileSamples) return;
  throw DecoderFileRefused("it describes more than " + Figure(kMaxFileSamples) +
                           " samples, the most that one decoder file may describe");
}

void DecoderFileContent::AddCopy(const std::string& groupId, const std::string& name, const SampleDescriptor& sample) {
  m_Groups[groupId].try_emplace(name, sample);
  NoteSubGroup(sample.sampleSubGroup, groupId, false);
}

void DecoderFileContent::NoteSubGroup(const std::string& subGroup, const std::string& groupId, bool counted) {
  if (!subGroup.empty() && m_SubGroups.try_emplace(subGroup, groupId).second && counted) m_Bytes += kBytesPerRecord;
}

void DecoderFileContent::CheckRoomForCopies(size_t copies, const SampleDescriptorTree& tree,
                                            const StartCost& cost) const {
  if (copies == 0) return;
  const size_t placements = std::min(copies, kMaxStartSamples) + 1;
  CheckStart(std::min(m_Records, kMaxStartSamples) * placements, m_Bytes * placements, tree, cost);
}

void DecoderFileContent::CheckStart(size_t added, uint64_t built, const SampleDescriptorTree& tree,
                                    const StartCost& cost) const {
  const size_t described = CountSamples(tree);
  if (added > kMaxStartSamples - std::min(described, kMaxStartSamples)) {
    throw DecoderFileRefused("with its " + Figure(added) + " samples the decoder files would describe " +
                             Figure(described + added) + ", more than the " + Figure(kMaxStartSamples) +
                             " that they may describe together");
  }
  if (added > 0 && built > kMaxStartBuiltBytes - std::min(cost.builtBytes, kMaxStartBuiltBytes)) {
    throw DecoderFileRefused("with the " + Figure(built) +
                             " bytes that its samples build the decoder files would build " +
                             Figure(cost.builtBytes + built) + ", more than the " + Figure(kMaxStartBuiltBytes) +
                             " that they may build together");
  }
}

// A file whose samples are all described already keeps nothing of what it built.
void DecoderFileContent::NoteMerged(size_t added, StartCost& cost) const {
  if (added > 0) cost.builtBytes += m_Bytes + m_CopiedBytes;
}

void DecoderFileContent::MergeGroupsInto(SampleDescriptorTree& tree, SubGroupIndex& subGroups, StartCost& cost) {
  size_t added = 0;
  for (const auto& [groupId, samples] : m_Groups) {
    if (!tree.contains(groupId)) added += samples.size();
  }
  CheckStart(added, m_Bytes + m_CopiedBytes, tree, cost);
  tree.merge(m_Groups);
  subGroups.merge(m_SubGroups);
  NoteMerged(added, cost);
}

void DecoderFileContent::MergeSamplesInto(SampleDescriptorTree& tree, SubGroupIndex& subGroups, StartCost& cost) {
  size_t added = 0;
  for (const auto& [groupId, samples] : m_Groups) {
    const auto group = tree.find(groupId);
    if (group == tree.end()) {
      added += samples.size();
      continue;
    }
    for (const auto& sample : samples) added += group->second.contains(sample.first) ? 0 : 1;
  }
  CheckStart(added, m_Bytes + m_CopiedBytes, tree, cost);
  // Moving nodes allocates nothing, so the tree cannot be left half merged.
  tree.merge(m_Groups);
  for (auto& [groupId, samples] : m_Groups) tree.find(groupId)->second.merge(samples);
  subGroups.merge(m_SubGroups);
  NoteMerged(added, cost);
}
