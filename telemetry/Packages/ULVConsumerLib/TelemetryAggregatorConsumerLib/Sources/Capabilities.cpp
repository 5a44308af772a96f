// What the decoder files offer: their sub-groups, and the samples in each.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "GroupNames.h"
#include "TelemetryAggregatorConsumerLib.h"

namespace {

using Json = nlohmann::json;
using Capabilities = std::multimap<std::string, std::string>;
// From sub-group to its sample names. Only texts become JSON values here: an array or an object that runs out of memory
// halfway is left in a state that its destructor refuses, and even a sound one allocates to be destroyed.
using Document = std::map<std::string, std::vector<std::string>>;

std::string Quoted(const std::string& text) { return Json(text).dump(); }

// Compact, as a JSON document would give it.
std::string CapabilitiesText(const Document& document) {
  std::string text = R"({"ULVCapabilities":{)";
  for (const auto& [subGroup, sampleNames] : document) {
    if (text.back() == ']') text += ',';
    text += Quoted(subGroup) + ":[";
    for (const std::string& name : sampleNames) {
      if (text.back() != '[') text += ',';
      text += Quoted(name);
    }
    text += ']';
  }
  return text + "}}";
}

// Each sub-group's samples are listed from the last to the first.
Document AllCapabilities(const Capabilities& capabilities) {
  Document document;
  for (const auto& [subGroup, sampleName] : capabilities) document[subGroup].push_back(sampleName);
  for (auto& entry : document) std::ranges::reverse(entry.second);
  return document;
}

Document CapabilitiesOf(const Capabilities& capabilities, const std::string& subGroup) {
  Document document;
  const auto [first, last] = capabilities.equal_range(subGroup);
  std::for_each(first, last, [&](const auto& entry) { document[subGroup].push_back(entry.second); });
  return document;
}

}  // namespace

ULVStatus TelemetryAggregatorConsumerLib::GetAllTelemetryGroups(std::unique_ptr<std::string[]>& groups,
                                                                uint32_t& count) {
  if (IsLegacyDriverGone()) return kULVFailure;
  groups.reset();
  count = 0;
  if (const ULVStatus status = RebuildCapabilities(); status != kULVSuccess) return status;
  std::vector<std::string> names;
  for (const auto& [subGroup, sampleName] : m_Capabilities) {
    if (names.empty() || names.back() != subGroup) names.push_back(subGroup);
  }
  if (names.empty()) return kULVSuccess;
  groups = std::make_unique<std::string[]>(names.size());
  std::ranges::move(names, groups.get());
  count = static_cast<uint32_t>(names.size());
  return kULVSuccess;
}

ULVStatus TelemetryAggregatorConsumerLib::GetULVTelemetryCaps(uint32_t groupId, std::string& capabilities) {
  if (IsLegacyDriverGone()) return kULVFailure;
  if (const ULVStatus status = RebuildCapabilities(); status != kULVSuccess) return status;
  const std::optional<std::string> name = GroupName(groupId);
  if (!name) return kULVNothingFound;
  Document document = groupId == kGroupAll ? AllCapabilities(m_Capabilities) : CapabilitiesOf(m_Capabilities, *name);
  if (!document.empty()) capabilities = CapabilitiesText(document);
  return kULVSuccess;
}

bool TelemetryAggregatorConsumerLib::IsLegacyDriverGone() const { return m_LegacyMode && !IsDriverAutoLoaded(); }

ULVStatus TelemetryAggregatorConsumerLib::RebuildCapabilities() {
  if (const ULVStatus status = ParseAllAggregators(); status != kULVSuccess) return status;
  m_Capabilities.clear();
  for (const auto& [groupId, samples] : m_Descriptors) {
    for (const auto& [name, sample] : samples) m_Capabilities.emplace(sample.sampleSubGroup, name);
  }
  return kULVSuccess;
}
