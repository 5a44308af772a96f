#include "DecoderFileContent.h"

#include <numeric>

size_t CountSamples(const SampleDescriptorTree& tree) {
  return std::accumulate(tree.begin(), tree.end(), size_t{0},
                         [](size_t count, const auto& group) { return count + group.second.size(); });
}

bool DecoderFileContent::MergeGroupsInto(SampleDescriptorTree& tree, SubGroupIndex& subGroups) {
  size_t added = 0;
  for (const auto& [groupId, samples] : m_Groups) {
    if (!tree.contains(groupId)) added += samples.size();
  }
  if (added > kMaxDescribedSamples - std::min(CountSamples(tree), kMaxDescribedSamples)) return false;
  tree.merge(m_Groups);
  subGroups.merge(m_SubGroups);
  return true;
}

bool DecoderFileContent::MergeSamplesInto(SampleDescriptorTree& tree, SubGroupIndex& subGroups) {
  size_t added = 0;
  for (const auto& [groupId, samples] : m_Groups) {
    const auto group = tree.find(groupId);
    if (group == tree.end()) {
      added += samples.size();
      continue;
    }
    for (const auto& sample : samples) added += group->second.contains(sample.first) ? 0 : 1;
  }
  if (added > kMaxDescribedSamples - std::min(CountSamples(tree), kMaxDescribedSamples)) return false;
  // Moving nodes allocates nothing, so the tree cannot be left half merged.
  tree.merge(m_Groups);
  for (auto& [groupId, samples] : m_Groups) tree.find(groupId)->second.merge(samples);
  subGroups.merge(m_SubGroups);
  return true;
}
