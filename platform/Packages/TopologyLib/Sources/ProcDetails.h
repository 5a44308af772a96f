// The records in which the topology library describes the machine. They are plain data: `{}` zeroes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The records have room for this many; a machine must have fewer, which leaves room for the end mark.
constexpr uint32_t kMaxLogicalProcessors = 2048;
constexpr uint32_t kMaxPackages = 32;
constexpr uint32_t kMaxProcessorGroups = 32;

// Follows the last entry of a thread list. It is also a processor's number, so never search for it: take the lists
// from FirstThreads and SecondThreads.
constexpr uint16_t kEndOfThreadList = 255;

using ProcessorList = std::array<uint16_t, kMaxLogicalProcessors>;

struct ProcTopologyRecord {
  uint32_t logicalProcessor;
  uint32_t packageId;
  uint32_t coreId;  // within the package
  uint32_t smtId;   // within the core
  // The third to the sixth domain; 0 where the processor does not report them.
  uint32_t moduleId;
  uint32_t tileId;
  uint32_t dieId;
  uint32_t dieGroupId;
  uint32_t apicId;
  // In the server block only.
  uint32_t indexInPackage;
  uint32_t processorNumber;
  uint32_t group;
  uint32_t stepping;
};

// What the operating system reports. The per-package arrays describe the first kMaxPackages packages.
struct ServerProcInfo {
  uint32_t packageCount;
  uint32_t maximumProcessorCount;
  uint32_t activeProcessorCount;
  std::array<uint32_t, kMaxPackages> logicalProcessorsPerPackage;  // the next field times the package's cores
  uint32_t logicalProcessorsPerCore;                               // the machine's average, cut to a whole number
  std::array<uint32_t, kMaxPackages> coresPerPackage;
  uint32_t maximumGroupCount;
  uint32_t activeGroupCount;
  uint32_t numaNodeCount;
  std::array<uint64_t, kMaxProcessorGroups> activeMaskPerGroup;
  std::array<uint32_t, kMaxProcessorGroups> activeProcessorsPerGroup;
  std::array<ProcTopologyRecord, kMaxLogicalProcessors> processors;
};

enum class EfficientKind : uint8_t { None = 0, LowPower = 1, HighPower = 2 };
constexpr size_t kKindNameSize = 16;

// About 260 KB: keep it off the stack, and do not fetch it for every request.
struct ProcDetails {
  uint16_t logicalProcessorCount;
  // These two are what the APIC identifiers say.
  uint16_t physicalCoreCount;
  uint16_t packageCount;
  ProcessorList firstThreadList;
  ProcessorList secondThreadList;
  std::array<ProcTopologyRecord, kMaxLogicalProcessors> processors;
  // Only the package count, the two per-package arrays and the processors per core are filled here. All of it is in
  // `serverRecord->server`, which lives until the last LibTopologyTerminate.
  ServerProcInfo server;
  const ProcDetails* serverRecord;

  // All zero unless the processor is hybrid. The lists ascend and have no end mark.
  uint32_t efficientCoreCount;
  uint32_t otherCoreCount;
  ProcessorList efficientCoreList;
  ProcessorList otherCoreList;
  ProcessorList lowPowerEfficientList;
  ProcessorList highPowerEfficientList;
  uint32_t lowPowerEfficientCount;
  uint32_t highPowerEfficientCount;
  std::array<EfficientKind, kMaxLogicalProcessors> kind;
  char kindName[kMaxLogicalProcessors][kKindNameSize];  // "LP-E", "HP-E" or empty
};

// The first thread of every core, ascending.
inline std::span<const uint16_t> FirstThreads(const ProcDetails& details) {
  return {details.firstThreadList.data(), details.physicalCoreCount};
}

// All other threads, ascending. When no core has a second thread, it repeats the first threads.
inline std::span<const uint16_t> SecondThreads(const ProcDetails& details) {
  const size_t others = details.logicalProcessorCount - details.physicalCoreCount;
  return {details.secondThreadList.data(), others != 0 ? others : details.physicalCoreCount};
}

constexpr size_t kCoreTypeNameSize = 10;

struct CoreTypeStruct {
  uint32_t logicalProcessor;
  char name[kCoreTypeNameSize];  // "Core", "Nimbo", "Skellan", "Fennic" or "None"
  uint32_t nativeModelId;
};
