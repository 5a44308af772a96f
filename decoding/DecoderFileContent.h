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

class DecoderFileContent {
 public:
  // What one file may build grows with the file: fields carry over from one sample to the next, so a small file could
  // otherwise have one long text, or a record, copied without end.
  explicit DecoderFileContent(uint64_t fileBytes)
      : m_MaxBytes(kBuiltBytesPerFileByte * std::min(fileBytes, kMaxDecoderFileBytes) + kBuiltBytesAlways) {}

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

  SampleDescriptorTree& Groups() { return m_Groups; }
  SubGroupIndex& SubGroups() { return m_SubGroups; }

 private:
  // A map node with its key and descriptor, and what the allocator adds; the texts are counted apart.
  static constexpr uint64_t kBytesPerRecord = sizeof(SampleGroup::value_type) + 64;
  // A real file builds about three times its size.
  static constexpr uint64_t kBuiltBytesPerFileByte = 8;
  static constexpr uint64_t kBuiltBytesAlways = uint64_t{1} << 20;

  SampleDescriptorTree m_Groups;
  SubGroupIndex m_SubGroups;
  uint64_t m_Bytes = 0;
  uint64_t m_MaxBytes;
};
