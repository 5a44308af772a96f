#include "TransformRegistry.h"

#include <utility>

#include "Bits.h"
#include "DataTypes.h"

namespace {

// In the order of their slots.
constexpr std::string_view LpmMetricNames[] = {
    "PackageCstateC2Residency",
    "PackageCstateC3Residency",
    "PackageCstateC6Residency",
    "PackageCstateC7Residency",
    "PackageCstateC8Residency",
    "PackageCstateC9Residency",
    "PackageCstateC10Residency",
    "PackageCstateC101Residency",
    "PackageCstateC102Residency",
    "PackageCstateC103Residency",
    "PackageCstateC61Residency",
    "PackageCstateC62Residency",
    "IoPkgIaC0AnySum",
    "GtEngineBusyResidency",
    "PackageCstateBlockedPc6Residency",
    "PackageCstateBlockedPc7Residency",
    "PackageCstateBlockedPc8Residency",
    "PackageCstateBlockedPc9Residency",
    "PackageCstateBlockedPc10Residency",
    "PackageCstateLlcFlushedResidency",
    "IpuIsC6Residency",
    "IpuPsC6Residency",
    "PackageCstateResidency_1",
    "PackageCstateResidency_2",
    "PackageCstateResidency_3",
    "PackageCstateResidency_4",
    "PackageCstateResidency_5",
    "PackageCstateResidency_6",
    "Cluster0C0Residency",
    "Cluster0C2Residency",
    "Cluster0C3Residency",
    "Cluster0C6Residency",
    "Cluster1C0Residency",
    "Cluster1C2Residency",
    "Cluster1C3Residency",
    "Cluster1C6Residency",
};
static_assert(std::size(LpmMetricNames) == ResidencyStore::kLpmSlots);

// Only these bits of a sample's position and size count.
constexpr BitField kShift = {0, 5};
constexpr BitField kWidth = {0, 7};

}  // namespace

uint64_t ExtractBits(uint64_t raw, int64_t lsb, int64_t /*msb*/, int64_t size) {
  if (size == 0) return raw;
  return (raw >> kShift.Of(lsb)) & LowBits(kWidth.Of(size));
}

void InvokeTransform(const TransformHandler& handler, const TransformInput& input, DecodedSample* sample) {
  TransformResult result = handler(input);
  if (sample == nullptr) return;
  sample->groupKey = input.groupKey;
  sample->sampleName = input.sampleName;
  sample->value = std::move(result.value);
  sample->unit = result.unit;
  sample->subGroup = input.descriptor.sampleSubGroup;
}

TransformRegistry::TransformRegistry(const TraceModule* trace) : m_Residency(trace) {
  AddNumericTypes(m_Handlers);
  AddEnumeratedTypes(m_Handlers);
  uint8_t slot = 0;
  for (const std::string_view name : LpmMetricNames) m_LpmMetricNames.emplace(name, slot++);
}

const TransformHandler* TransformRegistry::FindHandler(std::string_view datatype) const {
  const auto found = m_Handlers.find(datatype);
  return found != m_Handlers.end() ? &found->second : nullptr;
}

void TransformRegistry::ApplyLpmDatatype(std::string_view sampleId, std::string_view platformCode,
                                         std::string& datatype) const {
  if (!m_LpmMetricNames.contains(sampleId)) return;
  datatype = platformCode == "ywk" || platformCode == "kvd" ? kStrappedResidencyType : kFixedResidencyType;
}

std::optional<uint8_t> TransformRegistry::LpmSlot(const std::string& sampleName) {
  return m_LpmMetricNames[sampleName];
}
