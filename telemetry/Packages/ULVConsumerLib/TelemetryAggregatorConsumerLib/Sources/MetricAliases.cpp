// The platforms, and what each of them calls its residency sub-groups.
#include <algorithm>

#include "TelemetryAggregatorConsumerLib.h"

namespace {

using Names = std::span<const std::string_view>;

constexpr std::string_view kYwkDirect[] = {"GT_ENGINE_BUSY_RESIDENCY", "IO_PKG_IA_C0_ANY_SUM",
                                           "PACKAGE_CSTATE_LLC_FLUSHED_RESIDENCY", "IPU_IS_C6_RESIDENCY",
                                           "IPU_PS_C6_RESIDENCY"};
constexpr std::string_view kYwkStates[] = {"PACKAGE_CSTATE_C2_RESIDENCY_0", "PACKAGE_CSTATE_C3_RESIDENCY_0",
                                           "PACKAGE_CSTATE_C6_RESIDENCY_0", "PACKAGE_CSTATE_C7_RESIDENCY_0",
                                           "PACKAGE_CSTATE_C8_RESIDENCY_0", "PACKAGE_CSTATE_C9_RESIDENCY_0",
                                           "PACKAGE_CSTATE_C10_RESIDENCY_0"};
constexpr std::string_view kYwkBlocked[] = {
    "PACKAGE_CSTATE_BLOCKED_PC6_RESIDENCY_0", "PACKAGE_CSTATE_BLOCKED_PC7_RESIDENCY_0",
    "PACKAGE_CSTATE_BLOCKED_PC8_RESIDENCY_0", "PACKAGE_CSTATE_BLOCKED_PC9_RESIDENCY_0",
    "PACKAGE_CSTATE_BLOCKED_PC10_RESIDENCY_0"};

constexpr std::string_view kQznDirect[] = {"GT_ENGINE_BUSY_RESIDENCY", "IO_PKG_IA_C0_ANY_SUM", "LLC_FLUSHED_RESIDENCY",
                                           "IPU_IS_C6_RESIDENCY", "IPU_PS_C6_RESIDENCY"};
constexpr std::string_view kQznStates[] = {"PACKAGE_CSTATE_C2_RESIDENCY", "PACKAGE_CSTATE_C3_RESIDENCY",
                                           "PACKAGE_CSTATE_C6_RESIDENCY", "PACKAGE_CSTATE_C7_RESIDENCY",
                                           "PACKAGE_CSTATE_C8_RESIDENCY", "PACKAGE_CSTATE_C9_RESIDENCY",
                                           "PACKAGE_CSTATE_C10_RESIDENCY"};
constexpr std::string_view kQznBlocked[] = {
    "PACKAGE_CSTATE_BLOCKED_PC6_RESIDENCY", "PACKAGE_CSTATE_BLOCKED_PC7_RESIDENCY",
    "PACKAGE_CSTATE_BLOCKED_PC8_RESIDENCY", "PACKAGE_CSTATE_BLOCKED_PC9_RESIDENCY",
    "PACKAGE_CSTATE_BLOCKED_PC10_RESIDENCY"};

constexpr std::string_view kHgsDirect[] = {"IO_PKG_IA_C0_ANY_SUM", "CLUSTER0_C6_RESIDENCY", "IPU_IS_C6_RESIDENCY",
                                           "IPU_PS_C6_RESIDENCY"};
constexpr std::string_view kHgsStates[] = {"PACKAGE_CSTATE_C2_RESIDENCY",    "PACKAGE_CSTATE_C6_1_RESIDENCY",
                                           "PACKAGE_CSTATE_C6_2_RESIDENCY",  "PACKAGE_CSTATE_C10_1_RESIDENCY",
                                           "PACKAGE_CSTATE_C10_2_RESIDENCY", "PACKAGE_CSTATE_C10_3_RESIDENCY"};
constexpr std::string_view kNumberedStates[] = {"PACKAGE_CSTATE_RESIDENCY_0", "PACKAGE_CSTATE_RESIDENCY_1",
                                                "PACKAGE_CSTATE_RESIDENCY_2", "PACKAGE_CSTATE_RESIDENCY_3",
                                                "PACKAGE_CSTATE_RESIDENCY_4", "PACKAGE_CSTATE_RESIDENCY_5",
                                                "PACKAGE_CSTATE_RESIDENCY_6"};
constexpr Names kStatesFrom0 = Names(kNumberedStates).first(6);
constexpr Names kStatesFrom1 = Names(kNumberedStates).subspan(1);

constexpr std::string_view kUmyDirect[] = {"IO_PKG_IA_C0_ANY_SUM", "CLUSTER0_C6_RESIDENCY"};
constexpr std::string_view kSiqDirect[] = {"IPU_IS_C6_RESIDENCY", "IPU_PS_C6_RESIDENCY"};

struct Platform {
  std::string_view code;
  Names direct;
  Names states;  // this and the next one make up the residency list
  Names numberedStates;
  Names blocked;
};

// A platform's index is its position.
constexpr Platform ULVPlatformIndexMap[] = {
    {"ywk", kYwkDirect, kYwkStates, {}, kYwkBlocked},  {"kvd", kYwkDirect, kYwkStates, {}, kYwkBlocked},
    {"qzn", kQznDirect, kQznStates, {}, kQznBlocked},  {"zob", kQznDirect, kQznStates, {}, kQznBlocked},
    {"hgs", kHgsDirect, kHgsStates, kStatesFrom1, {}}, {"fej", kHgsDirect, kHgsStates, kStatesFrom0, {}},
    {"umy", kUmyDirect, kHgsStates, kStatesFrom0, {}}, {"siq", kSiqDirect, kHgsStates, {}, {}},
};
constexpr int32_t kFirstPlatformWithHardwareSampler = 4;

template <class Range>
void Append(std::vector<std::string>& list, const Range& names) {
  list.insert(list.end(), names.begin(), names.end());
}

}  // namespace

ULVStatus TelemetryAggregatorConsumerLib::BuildMetricAliasList(std::vector<std::string>& aliases) {
  if (!m_Parser) return kULVSuccess;
  const std::string code = m_Parser->GetPlatformCode();
  const auto* platform = std::ranges::find(ULVPlatformIndexMap, code, &Platform::code);
  m_PlatformIndex = -1;
  if (platform != std::end(ULVPlatformIndexMap)) {
    m_PlatformIndex = static_cast<int32_t>(platform - std::begin(ULVPlatformIndexMap));
    Append(aliases, platform->direct);
    Append(m_ResidencyNames, platform->states);
    Append(m_ResidencyNames, platform->numberedStates);
    Append(m_BlockedResidencyNames, platform->blocked);
  }
  Append(aliases, m_ResidencyNames);
  Append(aliases, m_BlockedResidencyNames);
  return kULVSuccess;
}

bool TelemetryAggregatorConsumerLib::HasHardwareSampler() const {
  return m_PlatformIndex >= kFirstPlatformWithHardwareSampler;
}
