// What one decoder file describes, and the bounds on what it may cost. It is gathered apart and merged at the end, so
// that a file that is refused or malformed adds nothing.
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

// The samples that one decoder file may describe. A real one describes some thousands.
constexpr size_t kMaxFileSamples = 50'000;

// The samples that all decoder files of one start may describe together, where a JSON file that several regions name
// counts once for each of them. A read of every sample builds a record for each.
constexpr size_t kMaxStartSamples = 100'000;

size_t CountSamples(const SampleDescriptorTree& tree);

// Raises DecoderFileRefused for a decoder file of `size` bytes, above kMaxDecoderFileBytes.
[[noreturn]] void RefuseLargerFile(uint64_t size);

// What the samples of a start cost together, kept by the parser from one file to the next.
struct StartCost {
  uint64_t builtBytes = 0;  // the texts and records of every file, counted as they are while the file is read
};

class DecoderFileContent {
 public:
  // Fields carry over from one sample to the next, so a small file could otherwise have one long text, or a record,
  // copied without end: what one read of the file builds is bounded by the file's size.
  explicit DecoderFileContent(uint64_t fileBytes);

  // Counts the texts that the sample carries, whose sub-group and id are compared on every call, and the record when
  // it is `filed`, and records the sample's sub-group. Raises DecoderFileRefused once the file has built too much.
  void NoteSample(std::string_view name, const SampleDescriptor& sample, const std::string& groupId, bool filed);
  // The file's own samples. Raises DecoderFileRefused past kMaxFileSamples.
  void NoteRecords(size_t records);
  [[nodiscard]] size_t Records() const { return m_Records; }

  // Files the sample once more, in a group of another key base, as though the file had been read again there. The
  // sample counts against what the decoder files of the start may describe, but not against the file's own bounds.
  void AddCopy(const std::string& groupId, const std::string& name, const SampleDescriptor& sample);
  // Another key base costs as much as the first.
  void NoteCopies() { m_CopiedBytes += m_Bytes; }
  // Raises DecoderFileRefused when the file's samples at `copies` further key bases, all of them new, would take the
  // start past its bounds: so the copies are not built only to be refused.
  void CheckRoomForCopies(size_t copies, const SampleDescriptorTree& tree, const StartCost& cost) const;

  // A group that is already in `tree` keeps its samples and gets none of these. Raises DecoderFileRefused, and merges
  // nothing, when the start would then describe more than kMaxStartSamples, or build more than any one file may.
  void MergeGroupsInto(SampleDescriptorTree& tree, SubGroupIndex& subGroups, StartCost& cost);
  // Adds the samples to the groups of `tree`, where a sample of the same name in its group keeps its place. As above.
  void MergeSamplesInto(SampleDescriptorTree& tree, SubGroupIndex& subGroups, StartCost& cost);

  SampleDescriptorTree& Groups() { return m_Groups; }

  // What any one file may build at most: eight times the largest size, and the mebibyte that every file may.
  static constexpr uint64_t MaxBuiltBytes(uint64_t fileBytes) {
    return kBuiltBytesPerFileByte * std::min(fileBytes, kMaxDecoderFileBytes) + kBuiltBytesAlways;
  }

 private:
  // A map node with its key and descriptor, and what the allocator adds; the texts are counted apart.
  static constexpr uint64_t kBytesPerRecord = sizeof(SampleGroup::value_type) + 64;
  // A real file builds about three times its size.
  static constexpr uint64_t kBuiltBytesPerFileByte = 8;
  static constexpr uint64_t kBuiltBytesAlways = uint64_t{1} << 20;

  void NoteSubGroup(const std::string& subGroup, const std::string& groupId, bool counted);
  void CheckStart(size_t added, uint64_t built, const SampleDescriptorTree& tree, const StartCost& cost) const;
  void NoteMerged(size_t added, StartCost& cost) const;

  SampleDescriptorTree m_Groups;
  SubGroupIndex m_SubGroups;
  uint64_t m_FileBytes;
  uint64_t m_Bytes = 0;
  uint64_t m_MaxBytes;
  uint64_t m_CopiedBytes = 0;
  size_t m_Records = 0;
};
