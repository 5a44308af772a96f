// What one decoder file describes, and the bounds on what it may cost. It is gathered apart and merged at the end, so
// that a file that is refused or malformed adds nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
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

// Raises DecoderFileUnreadable for a decoder file whose read failed with the C library's error number `error`.
[[noreturn]] void RaiseUnreadableFile(int error);

// One budget for everything that a file files, in its walk and in its copies at further key bases, charged as it is
// filed against the bounds of the file and of the start. Raising at the first bound passed, it leaves the tree alone.
class DecoderFileContent {
 public:
  // A sample of the walk to be filed once more at a further key base: the name and descriptor are those that the walk
  // filed, which stay where they are until the file is merged.
  struct Copy {
    std::string groupId;
    const std::string& name;
    const SampleDescriptor& sample;
  };

  // Fields carry over from one sample to the next, so a small file could otherwise have one long text, or a record,
  // copied without end: what one read of the file builds is bounded by the file's size. `tree` is what the files
  // before this one in the start describe, and `startBytes` what they built; the tree must not change until the merge.
  DecoderFileContent(uint64_t fileBytes, const SampleDescriptorTree& tree, uint64_t startBytes);

  // Charges what the walk reads with one element: the texts that the sample carries, whose sub-group and id are
  // compared on every call, its record when it is `filed`, and its sub-group the first time. `gathered` counts the
  // samples of a group that is being read, which count against the file's own before the group is filed.
  void Read(std::string_view name, const SampleDescriptor& sample, const std::string& groupId, bool filed,
            size_t gathered = 0);
  // Reads the sample and files it in its group, where a sample of the same name keeps its place. Null when it stays.
  const SampleGroup::value_type* File(const std::string& groupId, const std::string& name,
                                      const SampleDescriptor& sample);
  // Files a group that was read whole, unless the file had one of that id before it. A group that `tree` has keeps
  // its samples and gets none of these. A group without an id is dropped.
  void FileGroup(const std::string& groupId, SampleGroup samples);
  // Files the walk's samples once more at one further key base, as though the file had been read again there: they
  // cost as much as the walk built, and count against the start's bounds alone.
  void FileCopies(std::span<const Copy> copies);
  // Whether filing the sample in that group would add it to what the start describes: neither the file nor the start
  // has it there yet.
  [[nodiscard]] bool Adds(std::string_view groupId, const std::string& name) const;
  // Raises DecoderFileRefused where FileCopies would, for copies at further key bases that add `added` samples each,
  // so that copies that would be refused are never built.
  void CheckCopies(std::span<const size_t> added) const;

  // Moves what was filed into `tree`, adds its sub-groups to `subGroups`, and what it built to `startBytes` unless the
  // start had all of it already. Allocates nothing, so the tree cannot be left half merged.
  void MergeInto(SampleDescriptorTree& tree, SubGroupIndex& subGroups, uint64_t& startBytes);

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

  [[nodiscard]] bool Describes(std::string_view groupId, const std::string& name) const;
  // Raises DecoderFileRefused at the first bound that the file has passed. `copying` counts what the file built as kept
  // even when it has added nothing yet, for the copies about to be built.
  void Check(size_t gathered = 0, bool copying = false) const { Check(gathered, copying, m_CopiedBytes, m_Added); }
  // The same, had its copies built `copiedBytes` and the file added `added` samples.
  void Check(size_t gathered, bool copying, uint64_t copiedBytes, size_t added) const;

  const SampleDescriptorTree& m_Tree;
  const size_t m_Described;     // in `m_Tree`
  const uint64_t m_StartBytes;  // what the start built before this file
  SampleDescriptorTree m_Groups;
  SubGroupIndex m_SubGroups;
  uint64_t m_FileBytes;
  uint64_t m_MaxBytes;
  uint64_t m_Bytes = 0;        // what the walk built
  uint64_t m_CopiedBytes = 0;  // what its copies build
  size_t m_Records = 0;        // the file's own samples
  size_t m_Added = 0;          // the samples that the start did not describe
};
