/*
 * Gathers one decoder file's samples in maps of its own, charging estimated bytes and counts as
 * they arrive, and throws once a bound is passed. Read does the charging, File and FileGroup fill
 * the groups, and FileCopies repeats the walk's samples under other group ids. They all rely on
 * Check, which compares the running totals with the limits of the file and of the whole start. The
 * caller's tree is only looked up until MergeInto, which has to come last because it moves the
 * gathered nodes out.
 */
#include "DecoderFileContent.h"

#include <numeric>
#include <system_error>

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

void RaiseUnreadableFile(int error) {
  throw DecoderFileUnreadable(error != 0
                                  ? "errno " + std::to_string(error) + ", " + std::generic_category().message(error)
                                  : std::string("the system gave no error number"));
}

// The tree's samples are counted once here, so Check needs no walk of the tree. A file of 1,000
// bytes may build 8 * 1,000 + 1,048,576 = 1,056,576 bytes.
DecoderFileContent::DecoderFileContent(uint64_t fileBytes, const SampleDescriptorTree& tree, uint64_t startBytes)
    : m_Tree(tree),
      m_Described(CountSamples(tree)),
      m_StartBytes(startBytes),
      m_FileBytes(fileBytes),
      m_MaxBytes(MaxBuiltBytes(fileBytes)) {}

void DecoderFileContent::Read(std::string_view name, const SampleDescriptor& sample, const std::string& groupId,
                              bool filed, size_t gathered) {
  for (const std::string* text : {&sample.length, &sample.description, &sample.sampleSubGroup, &sample.sampleType,
                                  &sample.size, &sample.lsb, &sample.msb, &sample.datatype, &sample.name, &groupId}) {
    m_Bytes += text->size();
  }
  m_Bytes += name.size();
  if (filed) m_Bytes += kBytesPerRecord;
  // The first group id seen with a sub-group stays; a later one changes nothing and costs no
  // further record.
  if (!sample.sampleSubGroup.empty() && m_SubGroups.try_emplace(sample.sampleSubGroup, groupId).second) {
    m_Bytes += kBytesPerRecord;
  }
  Check(gathered);
}

const SampleGroup::value_type* DecoderFileContent::File(const std::string& groupId, const std::string& name,
                                                        const SampleDescriptor& sample) {
  // Charged before the insertion, so a repeated name costs its texts and a record too, although it
  // is not stored.
  Read(name, sample, groupId, true);
  const auto [filed, added] = m_Groups[groupId].try_emplace(name, sample);
  if (!added) return nullptr;
  ++m_Records;
  // A name that the tree already has is still filed here, but does not count as added, and
  // MergeInto leaves it behind.
  if (!Describes(groupId, name)) ++m_Added;
  Check();
  // Map nodes stay where they are while others are inserted, so the pointer remains good for the
  // references in Copy.
  return &*filed;
}

void DecoderFileContent::FileGroup(const std::string& groupId, SampleGroup samples) {
  if (groupId.empty()) return;
  const auto [group, added] = m_Groups.try_emplace(groupId);
  if (!added) return;
  // Counted even when the tree has the group, and before the move below takes the samples away.
  m_Records += samples.size();
  // Kept empty, so that a later group of the same id is dropped too.
  if (!m_Tree.contains(groupId)) {
    m_Added += samples.size();
    group->second = std::move(samples);
  }
  Check();
}

void DecoderFileContent::FileCopies(std::span<const Copy> copies) {
  // Each call stands for one further key base and costs the walk's bytes again: after a walk of
  // 1,000 bytes, three calls make 3,000 copied bytes and 4,000 in all.
  m_CopiedBytes += m_Bytes;
  // Refused before they are built when what they build would take the start past its bound.
  Check(0, !copies.empty());
  for (const Copy& copy : copies) {
    // The insertion must stay first in the condition, as it has to happen whether or not the tree
    // describes the sample. m_Records is left alone.
    if (m_Groups[copy.groupId].try_emplace(copy.name, copy.sample).second && !Describes(copy.groupId, copy.name)) {
      ++m_Added;
    }
  }
  Check();
}

bool DecoderFileContent::Adds(std::string_view groupId, const std::string& name) const {
  const auto group = m_Groups.find(groupId);
  return (group == m_Groups.end() || !group->second.contains(name)) && !Describes(groupId, name);
}

// As FileCopies checks each further key base: before its copies are built, and once they have added their samples.
void DecoderFileContent::CheckCopies(std::span<const size_t> added) const {
  uint64_t copiedBytes = m_CopiedBytes;
  size_t kept = m_Added;
  for (const size_t adds : added) {
    copiedBytes += m_Bytes;
    Check(0, true, copiedBytes, kept);
    kept += adds;
    Check(0, false, copiedBytes, kept);
  }
}

bool DecoderFileContent::Describes(std::string_view groupId, const std::string& name) const {
  const auto group = m_Tree.find(groupId);
  return group != m_Tree.end() && group->second.contains(name);
}

void DecoderFileContent::Check(size_t gathered, bool copying, uint64_t copiedBytes, size_t added) const {
  if (m_Bytes > m_MaxBytes) {
    throw DecoderFileRefused("its samples would build more than " + Figure(m_MaxBytes) +
                             " bytes, the most that a file of " + Figure(m_FileBytes) +
                             " bytes may build (8 times its size and 1 MiB)");
  }
  if (m_Records + gathered > kMaxFileSamples) {
    throw DecoderFileRefused("it describes more than " + Figure(kMaxFileSamples) +
                             " samples, the most that one decoder file may describe");
  }
  // Capping m_Described keeps the unsigned subtraction from wrapping. With 99,990 samples
  // described, 10 more pass and 11 are refused.
  if (added > kMaxStartSamples - std::min(m_Described, kMaxStartSamples)) {
    throw DecoderFileRefused("with its " + Figure(added) + " samples the decoder files would describe " +
                             Figure(m_Described + added) + ", more than the " + Figure(kMaxStartSamples) +
                             " that they may describe together");
  }
  // A file whose samples are all described already keeps nothing of what it built.
  const uint64_t built = m_Bytes + copiedBytes;
  if ((added > 0 || copying) && built > kMaxStartBuiltBytes - std::min(m_StartBytes, kMaxStartBuiltBytes)) {
    throw DecoderFileRefused("with the " + Figure(built) +
                             " bytes that its samples build the decoder files would build " +
                             Figure(m_StartBytes + built) + ", more than the " + Figure(kMaxStartBuiltBytes) +
                             " that they may build together");
  }
}

void DecoderFileContent::MergeInto(SampleDescriptorTree& tree, SubGroupIndex& subGroups, uint64_t& startBytes) {
  // Moving nodes allocates nothing.
  tree.merge(m_Groups);
  // Only groups whose id the tree already had are left in m_Groups, so find cannot miss. Where
  // both have a name, the tree's sample stays.
  for (auto& [groupId, samples] : m_Groups) tree.find(groupId)->second.merge(samples);
  subGroups.merge(m_SubGroups);
  if (m_Added > 0) startBytes += m_Bytes + m_CopiedBytes;
}
