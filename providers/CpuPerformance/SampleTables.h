// For each platform: which telemetry sub-groups the performance provider asks for, and which logical processors each
// of them speaks for. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PlatformFacts.h"

namespace Ovr {

struct SampleCpuEntry {
  std::string coreType;
  int32_t clusterSize = 0;
  CpuList processors;

  bool operator==(const SampleCpuEntry&) const = default;
};

using SampleCpuMap = std::map<std::string, SampleCpuEntry, std::less<>>;

// The efficient frequency that the telemetry shows for each core, by the name that ModuleKey gives it.
using CoreFrequencies = std::map<std::string, double>;

struct SampleMapInputs {
  const PlatformFacts& platform;
  CpuList allProcessors;  // by position
  // Called only on a platform whose efficient modules may be missing, which only the telemetry shows.
  std::function<CoreFrequencies()> readCoreFrequencies;
};

constexpr std::string_view kCoreFrequencyGroup = "IA_EFFICIENT_FREQUENCY_CORE";

inline std::string ModuleKey(std::string_view coreNumber) {
  return std::string(kCoreFrequencyGroup).append(coreNumber);
}

// Both are empty for a platform that the module does not know.
std::vector<std::string> ListSampleNames(const PlatformFacts& platform);
SampleCpuMap MapSamplesToProcessors(const SampleMapInputs& inputs);

}  // namespace Ovr
