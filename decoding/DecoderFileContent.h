// What one decoder file describes. It is gathered apart and merged at the end, so that a malformed file adds nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "SampleDescriptor.h"

// From a sub-group to the first group id that was seen with it.
using SubGroupIndex = std::map<std::string, std::string, std::less<>>;

// Far above any decoder file that a driver brings, whose samples take some hundred bytes each. A larger one is refused
// unread.
constexpr uint64_t kMaxDecoderFileBytes = uint64_t{64} << 20;

// The samples that all decoder files of a parser may describe together. A read builds some kilobytes for each sample
// that it decodes, and a read of every sample decodes them all; the largest real read builds some hundred.
constexpr size_t kMaxDescribedSamples = 10'000;

size_t CountSamples(const SampleDescriptorTree& tree);

class DecoderFileContent {
 public:
  // What one file may build grows with the file: fields carry over from one sample to the next, so a small file could
  // otherwise have one long text, or a record, copied without end. `builtBefore` is what earlier parses of the same
  // file have built, which counts against the same bound.
  explicit DecoderFileContent(uint64_t fileBytes, uint64_t builtBefore = 0)
      : m_Bytes(builtBefore),
        m_MaxBytes(kBuiltBytesPerFileByte * std::min(fileBytes, kMaxDecoderFileBytes) + kBuiltBytesAlways) {}

  // Counts the texts that the sample carries, whose sub-group and id are compared on every call, and the record when
  // it is `filed`, and records the sample's sub-group. False once the file has built too much for its size.
  [[nodiscard]] bool NoteSample(std::string_view name, const SampleDescriptor& sample, const std::string& groupId,
                                bool filed) {
    for (const std::string* text : {&sample.length, &sample.description, &sample.sampleSubGroup, &sample.sampleType,
                                    &sample.size, &sample.lsb, &sample.msb, &sample.datatype, &sample.name, &groupId}) {
      m_Bytes += text->size();
    }
    m_Bytes += name.size();
    if (filed) m_Bytes += kBytesPerRecord;
    if (!sample.sampleSubGroup.empty() && m_SubGroups.try_emplace(sample.sampleSubGroup, groupId).second) {
      m_Bytes += kBytesPerRecord;
    }
    return m_Bytes <= m_MaxBytes;
  }

  // The file's own samples, of which there may be no more than all files together may describe. False past that.
  [[nodiscard]] bool NoteRecords(size_t records) {
    m_Records += records;
    return m_Records <= kMaxDescribedSamples;
  }
  [[nodiscard]] size_t Records() const { return m_Records; }

  // A group that is already in `tree` keeps its samples and gets none of these. False, and nothing merged, when the
  // tree would then describe too many samples.
  [[nodiscard]] bool MergeGroupsInto(SampleDescriptorTree& tree, SubGroupIndex& subGroups);
  // Adds the samples to the groups of `tree`, where a sample of the same name in its group keeps its place. As above.
  [[nodiscard]] bool MergeSamplesInto(SampleDescriptorTree& tree, SubGroupIndex& subGroups);

  SampleDescriptorTree& Groups() { return m_Groups; }
  [[nodiscard]] uint64_t BuiltBytes() const { return m_Bytes; }

 private:
  // A map node with its key and descriptor, and what the allocator adds; the texts are counted apart.
  static constexpr uint64_t kBytesPerRecord = sizeof(SampleGroup::value_type) + 64;
  // A real file builds about three times its size.
  static constexpr uint64_t kBuiltBytesPerFileByte = 8;
  static constexpr uint64_t kBuiltBytesAlways = uint64_t{1} << 20;

  SampleDescriptorTree m_Groups;
  SubGroupIndex m_SubGroups;
  uint64_t m_Bytes;
  uint64_t m_MaxBytes;
  size_t m_Records = 0;
};
