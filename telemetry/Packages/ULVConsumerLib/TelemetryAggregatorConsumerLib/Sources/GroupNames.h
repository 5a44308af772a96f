// The numbers by which callers may name the sub-groups of the decoder files. Safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

constexpr uint32_t kGroupAll = 0;
constexpr uint32_t kGroupGlobalId = 1;
// These two stand for a list of sub-groups that depends on the platform.
constexpr uint32_t kGroupResidencies = 114;
constexpr uint32_t kGroupBlockedResidencies = 121;
constexpr uint32_t kGroupCount = 733;

// Nothing from kGroupCount on.
std::optional<std::string> GroupName(uint32_t groupId);
