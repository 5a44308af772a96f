// What the decoder files offer: their sub-groups, and the samples in each.
#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "GroupNames.h"
#include "OsMemory.h"
#include "TelemetryAggregatorConsumerLib.h"

namespace {

using Json = nlohmann::json;
using Capabilities = std::multimap<std::string, std::string>;

void CollectCapabilityEntry(const Capabilities::value_type& entry, size_t position, Json& document) {
  try {
    document[entry.first][position] = entry.second;
  } catch (const std::exception& error) {
    osPrintf("Exception: %s", error.what());
  }
}

// Each sub-group's samples are listed from the last to the first.
Json AllCapabilities(const Capabilities& capabilities) {
  Json document;
  size_t remaining = 0;
  for (const auto& entry : capabilities) {
    if (remaining == 0) remaining = capabilities.count(entry.first);
    CollectCapabilityEntry(entry, --remaining, document);
  }
  return document;
}

Json CapabilitiesOf(const Capabilities& capabilities, const std::string& subGroup) {
  Json document;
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
  Json document = groupId == kGroupAll ? AllCapabilities(m_Capabilities) : CapabilitiesOf(m_Capabilities, *name);
  if (!document.is_null()) capabilities = Json{{"ULVCapabilities", std::move(document)}}.dump();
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
