// The core types of a hybrid processor, and which of its efficient cores are the low-power ones.

#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "Enumeration.h"
#include "OsMemory.h"
#include "Registers.h"
#include "Text.h"
#include "TopologyLib.h"

namespace topology {
namespace {

constexpr uint32_t kLeafExtendedFeatures = 7;
constexpr BitField kHybrid = {15, 15};  // EDX

constexpr uint32_t kLeafCoreType = 0x1A;
constexpr BitField kNativeModel = {0, 23};    // EAX
constexpr BitField kCoreTypeCode = {24, 31};  // EAX
constexpr uint32_t kEfficientCode = 0x20;
constexpr uint32_t kPerformanceCode = 0x40;

struct CoreTypeName {
  uint32_t code;
  std::string_view name;
};
constexpr std::array<CoreTypeName, 4> kCoreTypeNames = {
    {{0x10, "Skellan"}, {kEfficientCode, "Nimbo"}, {0x30, "Fennic"}, {kPerformanceCode, "Core"}}};
constexpr std::array<std::string_view, 3> kEfficientNames = {"Nimbo", "Efficient", "E-core"};

// The fourth cache descriptor is that of the third-level cache, which a low-power core does not have.
constexpr uint32_t kLastCacheSubleaf = 3;
constexpr BitField kCacheType = {0, 4};   // EAX
constexpr BitField kCacheLevel = {5, 7};  // EAX
constexpr uint32_t kUnifiedCache = 3;

std::string_view NameOfCode(uint32_t code) {
  for (const CoreTypeName& type : kCoreTypeNames) {
    if (type.code == code) return type.name;
  }
  return "None";
}

Status_t getCurrentHeteroCoreStatus(Enumeration& enumeration, ContainerHandle_t* coreTypeList) {
  try {
    enumeration.coreTypes.resize(enumeration.processorCount);
  } catch (const std::bad_alloc&) {
    return TRACE_FAILURE(g_Trace, STATUS_NO_MEMORY, "Error allocating memory");
  }
  for (uint32_t processor = 0; processor < enumeration.processorCount; ++processor) {
    CpuidRegisters registers;
    const Status_t status = ReadCpuidLeaf(processor, kLeafCoreType, 0, registers);
    if (status != STATUS_SUCCESS) return status;
    CoreTypeStruct& entry = enumeration.coreTypes[processor];
    entry.logicalProcessor = processor;
    CopyToField(entry.name, NameOfCode(kCoreTypeCode.Of(registers.eax)));
    entry.nativeModelId = kNativeModel.Of(registers.eax);
    if (Insert(coreTypeList, &entry) != STATUS_SUCCESS) {
      return TRACE_FAILURE(g_Trace, STATUS_FAILURE, "Error Inserting coreTypePtr ... Exiting ");
    }
  }
  return STATUS_SUCCESS;
}

bool IsEfficient(const CoreTypeStruct& entry) {
  CpuidRegisters registers;
  if (ReadCpuidLeaf(entry.logicalProcessor, kLeafCoreType, 0, registers) == STATUS_SUCCESS) {
    const uint32_t code = kCoreTypeCode.Of(registers.eax);
    if (code == kEfficientCode || code == kPerformanceCode) return code == kEfficientCode;
  }
  const std::string_view name = entry.name;
  return std::any_of(kEfficientNames.begin(), kEfficientNames.end(),
                     [name](std::string_view start) { return name.starts_with(start); });
}

// A processor whose caches cannot be read is in neither list.
void SplitEfficientCores(ProcDetails& details) {
  for (const uint16_t processor : std::span(details.efficientCoreList).first(details.efficientCoreCount)) {
    CpuidRegisters cache;
    if (ReadCpuidLeaf(processor, kLeafCaches, kLastCacheSubleaf, cache) != STATUS_SUCCESS) continue;
    if (kCacheType.Of(cache.eax) != kUnifiedCache && kCacheLevel.Of(cache.eax) == 0) {
      details.lowPowerEfficientList[details.lowPowerEfficientCount++] = processor;
      details.kind[processor] = EfficientKind::LowPower;
      CopyToField(details.kindName[processor], "LP-E");
    } else {
      details.highPowerEfficientList[details.highPowerEfficientCount++] = processor;
      details.kind[processor] = EfficientKind::HighPower;
      CopyToField(details.kindName[processor], "HP-E");
    }
  }
}

}  // namespace

Status_t ListCoreTypes(ContainerHandle_t* coreTypeList, CoreTypeStruct**& coreTypes, uint32_t& count) {
  coreTypes = nullptr;
  count = 0;
  void* element = nullptr;
  int32_t size = 0;
  while (RetrieveFromIndex(coreTypeList, &element, size) == STATUS_SUCCESS) ++size;
  if (size == 0) {
    TRACE(g_Trace, TRACE_INFO, "No core found ");
    return STATUS_SUCCESS;
  }
  OsBlock<CoreTypeStruct*> array(static_cast<CoreTypeStruct**>(osAlloc(size * sizeof(void*))));
  if (!array) return TRACE_FAILURE(g_Trace, STATUS_FAILURE, "Error allocating memory  .. Exiting ");
  for (int32_t i = 0; i < size; ++i) {
    if (RetrieveFromIndex(coreTypeList, &element, i) != STATUS_SUCCESS) return STATUS_FAILURE;
    array.get()[i] = static_cast<CoreTypeStruct*>(element);
  }
  coreTypes = array.release();
  count = size;
  TRACE(g_Trace, TRACE_INFO, "GetHeteroCoreTypes Exit   ");
  return STATUS_SUCCESS;
}

Status_t ClassifyHybridCores(Enumeration& enumeration, ContainerHandle_t* coreTypeList) {
  const Status_t status = getCurrentHeteroCoreStatus(enumeration, coreTypeList);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n Init getCurrentHeteroCoreStatus API failed ");
  CoreTypeStruct** entries = nullptr;
  uint32_t count = 0;
  if (ListCoreTypes(coreTypeList, entries, count) != STATUS_SUCCESS) {
    return TRACE_FAILURE(g_Trace, STATUS_FAILURE, "\n Init GetHeteroCoreTypes API failed ");
  }
  const OsBlock<CoreTypeStruct*> owner(entries);

  ProcDetails& details = enumeration.details;
  for (const CoreTypeStruct* entry : std::span(entries, count)) {
    uint16_t& slot = IsEfficient(*entry) ? details.efficientCoreList[details.efficientCoreCount++]
                                         : details.otherCoreList[details.otherCoreCount++];
    slot = static_cast<uint16_t>(entry->logicalProcessor);
  }
  SplitEfficientCores(details);
  return STATUS_SUCCESS;
}

}  // namespace topology

Status_t IsHybridProcessor(uint32_t* hybrid) {
  using namespace topology;
  TRACE_SCOPE(trace, g_Trace);
  if (hybrid == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  CpuidRegisters features;
  const Status_t status = ReadCpuidLeaf(0, kLeafExtendedFeatures, 0, features);
  if (status == STATUS_SUCCESS) *hybrid = kHybrid.Of(features.edx);
  return trace.Exit(status);
}
