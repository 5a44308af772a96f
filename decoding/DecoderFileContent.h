// What one decoder file describes. It is gathered apart and merged at the end, so that a malformed file adds nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "SampleDescriptor.h"

// From a sub-group to the first group id that was seen with it.
using SubGroupIndex = std::map<std::string, std::string, std::less<>>;

class DecoderFileContent {
 public:
  // Records the sample's sub-group. False once the file has described too much: fields carry over from one sample to
  // the next, so a small file could have one long text copied without end.
  [[nodiscard]] bool NoteSample(std::string_view name, const SampleDescriptor& sample, const std::string& groupId) {
    for (const std::string* text : {&sample.length, &sample.description, &sample.sampleSubGroup, &sample.sampleType,
                                    &sample.size, &sample.lsb, &sample.msb, &sample.datatype, &sample.name, &groupId}) {
      m_TextBytes += text->size();
    }
    m_TextBytes += name.size();
    if (!sample.sampleSubGroup.empty()) m_SubGroups.try_emplace(sample.sampleSubGroup, groupId);
    return m_TextBytes <= kMaxTextBytes;
  }

  SampleDescriptorTree& Groups() { return m_Groups; }
  SubGroupIndex& SubGroups() { return m_SubGroups; }

 private:
  static constexpr size_t kMaxTextBytes = size_t{64} << 20;

  SampleDescriptorTree m_Groups;
  SubGroupIndex m_SubGroups;
  size_t m_TextBytes = 0;
};
