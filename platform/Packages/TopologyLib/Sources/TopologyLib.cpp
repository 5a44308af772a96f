#include "TopologyLib.h"

#include <atomic>
#include <memory>
#include <new>
#include <utility>

#include "Enumeration.h"
#include "OsProcessors.h"
#include "ProcessState.h"
#include "Registers.h"

using namespace topology;

namespace {

constexpr uint32_t kLeafHighestExtended = 0x80000000;

// Firmware can cap the basic leaves. A processor with few of them and many extended ones is probably capped, except
// for one model that was made that way.
constexpr uint32_t kTellingExtendedLeaf = 0x80000005;
constexpr uint32_t kFamilyAndModel = 0x0FFF0FF0;
constexpr uint32_t kModelWithFewLeaves = 0x10650;

struct TopologyLibrary {
  std::atomic<uint32_t> useCount{0};  // readers on other threads test it while a further user comes or goes
  std::unique_ptr<Enumeration> enumeration;
  OwnedContainer CoreTypeStructList;
};

uint32_t GetOSLogicalProcessorCount() { return sys::ActiveProcessorCount(sys::kAllGroups); }

Status_t WarnOfCappedLeaves() {
  CpuidRegisters basic;
  CpuidRegisters features;
  CpuidRegisters extended;
  Status_t status = ReadCpuidLeaf(0, kLeafHighestBasic, 0, basic);
  if (status == STATUS_SUCCESS) status = ReadCpuidLeaf(0, kLeafFeatures, 0, features);
  if (status == STATUS_SUCCESS) status = ReadCpuidLeaf(0, kLeafHighestExtended, 0, extended);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n reading CPUID failed ");
  if (basic.eax <= kLeafCaches && extended.eax >= kTellingExtendedLeaf &&
      (features.eax & kFamilyAndModel) != kModelWithFewLeaves) {
    TRACE(g_Trace, TRACE_WARN, "This processor likely supports CPUID leaf reporting for leaf index >=4");
    TRACE(g_Trace, TRACE_WARN, "CPUID leaf reporting for leaf index >=4 may have been disabled by BIOS setting");
    TRACE(g_Trace, TRACE_WARN, "Topology Enumeration can not produce reliable results given the above symptom ");
  }
  return STATUS_SUCCESS;
}

bool AllocateTables(Enumeration& enumeration) {
  const auto reserve = [count = enumeration.processorCount](auto& table, const char* message) {
    try {
      table.reserve(count);
      return true;
    } catch (const std::bad_alloc&) {
      TRACE(g_Trace, TRACE_ERROR, "%s", message);
      return false;
    }
  };
  return reserve(enumeration.ApicAffOrdMapping, "\n Error. ApicAffOrdMapping could not have memory allocated ") &&
         reserve(enumeration.perPkg_detectedCoresCount,
                 "\n Error. perPkg_detectedCoresCount data could not have memory allocated ") &&
         reserve(enumeration.perCore_detectedThreadsCount,
                 "\n Error. perCore_detectedThreadsCount data could not have memory allocated ") &&
         reserve(enumeration.records, "\n Error. cpuid_values could not have memory allocated ") &&
         reserve(enumeration.apicIds, "\n Error. allocating memory  ");
}

Status_t BuildTables(Enumeration& enumeration) {
  enumeration.processorCount = GetOSLogicalProcessorCount();
  TRACE(g_Trace, TRACE_INFO, "OS supported CoreCount = %d", static_cast<int>(enumeration.processorCount));
  // Every later step relies on this bound.
  if (enumeration.processorCount >= kMaxLogicalProcessors) {
    return TRACE_FAILURE(g_Trace, STATUS_FAILURE, "\n Init CPU Topology. Logical Core count is more than expected.");
  }
  if (enumeration.processorCount == 0 || !AllocateTables(enumeration)) return STATUS_FAILURE;
  enumeration.records.resize(enumeration.processorCount);

  Status_t status = FindApicLayout(enumeration);
  if (status == STATUS_SUCCESS) status = QueryParseSubIDs(enumeration);
  if (status != STATUS_SUCCESS) return status;
  status = AnalyzeCPUHierarchy(enumeration);
  if (status != STATUS_SUCCESS) TRACE(g_Trace, TRACE_ERROR, "\n Error. AnalyzeCPUHierarchy failed ");
  return status;
}

Status_t Enumerate(Enumeration& enumeration, ContainerHandle_t* coreTypeList) {
  Status_t status = WarnOfCappedLeaves();
  if (status != STATUS_SUCCESS) return status;
  if (CatchNoMemory([&] { return BuildTables(enumeration); }) != STATUS_SUCCESS) {
    return TRACE_FAILURE(g_Trace, STATUS_FAILURE, "\n Init CPU Topology api failed ");
  }
  FillProcDetails(enumeration);

  uint32_t hybrid = 0;
  status = IsHybridProcessor(&hybrid);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "\n Init isHeteroOn API failed ");
  return hybrid != 0 ? ClassifyHybridCores(enumeration, coreTypeList) : STATUS_SUCCESS;
}

// Hands its results to the library only when they are complete.
Status_t StartUp(TopologyLibrary& library) {
  OwnedContainer coreTypeList;
  Status_t status = InitLinkedList("CoreTypeStructList", nullptr, coreTypeList);
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "Error in InitContainer ... Exiting ");
  status = HWAPIInitialize();
  if (status != STATUS_SUCCESS) return TRACE_FAILURE(g_Trace, status, "HWAPI Initialize failed ");

  std::unique_ptr<Enumeration> enumeration(new (std::nothrow) Enumeration);
  status = enumeration ? Enumerate(*enumeration, coreTypeList.get())
                       : TRACE_FAILURE(g_Trace, STATUS_NO_MEMORY, " glbl_ptr memory allocation failed ");
  if (status != STATUS_SUCCESS) {
    HWAPITerminate();
    return status;
  }
  library.enumeration = std::move(enumeration);
  library.CoreTypeStructList = std::move(coreTypeList);
  library.useCount = 1;
  return STATUS_SUCCESS;
}

// Goes on after a failure: there will be no second try.
Status_t ShutDown(TopologyLibrary& library) {
  library.enumeration.reset();
  const Status_t driverStatus = HWAPITerminate();
  if (driverStatus != STATUS_SUCCESS) TRACE(g_Trace, TRACE_ERROR, "\n HWAPI Terminate failed ");
  const Status_t listStatus = UnInitContainer(library.CoreTypeStructList.release());
  if (listStatus != STATUS_SUCCESS) TRACE(g_Trace, TRACE_ERROR, "Error in UNInit coreTypeLinkedListHdl ");
  return driverStatus != STATUS_SUCCESS ? driverStatus : listStatus;
}

}  // namespace

Status_t LibTopologyInit() {
  auto& library = ProcessWide<TopologyLibrary>();
  if (library.useCount != 0) {
    TRACE(g_Trace, TRACE_INFO, "Lib Topology already initialized");
    ++library.useCount;
    return STATUS_SUCCESS;
  }
  AffinityScope affinity;
  g_Trace.Register("TopologyLib");
  TRACE_SCOPE(trace, g_Trace);
  const Status_t status =
      affinity.Saved() ? trace.Exit(StartUp(library)) : trace.Fail(STATUS_FAILURE, "GetThreadGroupAffinity failed");
  affinity.Restore();
  if (status != STATUS_SUCCESS) g_Trace.Unregister();
  return status;
}

Status_t LibTopologyTerminate() {
  TRACE_SCOPE(trace, g_Trace);
  auto& library = ProcessWide<TopologyLibrary>();
  if (library.useCount == 0) return trace.Fail(STATUS_FAILURE, "No Instance of Topolgy Lib presently active");
  if (--library.useCount != 0) {
    TRACE(g_Trace, TRACE_INFO, "Topology Library users still present");
    return trace.Exit(STATUS_SUCCESS);
  }
  const Status_t status = trace.Exit(ShutDown(library));
  g_Trace.Unregister();
  return status;
}

Status_t LibTopologygetProcDetails(ProcDetails* details) {
  TRACE_SCOPE(trace, g_Trace);
  if (details == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  const auto& library = ProcessWide<TopologyLibrary>();
  if (library.useCount == 0) return trace.Fail(STATUS_FAILURE, "No Instance of Topolgy Lib presently active");
  if (!library.enumeration) return trace.Fail(STATUS_FAILURE, "\n LibTopology not initialised");
  *details = library.enumeration->details;
  details->serverRecord = &library.enumeration->serverRecord;
  TRACE(g_Trace, TRACE_INFO, "Logical Core count %d Physical Core Count %d Physical Processor Count %d",
        details->logicalProcessorCount, details->physicalCoreCount, details->packageCount);
  return trace.Exit(STATUS_SUCCESS);
}

Status_t GetHeteroCoreTypes(CoreTypeStruct*** coreTypes, uint32_t* count) {
  TRACE_SCOPE(trace, g_Trace);
  if (coreTypes == nullptr || count == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  return trace.Exit(ListCoreTypes(ProcessWide<TopologyLibrary>().CoreTypeStructList.get(), *coreTypes, *count));
}
