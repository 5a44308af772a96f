// From APIC identifiers to packages, cores and threads, and from those to the record that callers get.

#include <algorithm>
#include <map>
#include <new>
#include <utility>

#include "Enumeration.h"
#include "OsProcessors.h"

namespace topology {
namespace {

void ParseApicId(uint32_t processor, Enumeration& enumeration) {
  const ApicLayout& layout = enumeration.layout;
  ProcTopologyRecord& record = enumeration.records[processor];
  record.logicalProcessor = processor;
  record.apicId = enumeration.apicIds[processor];
  // A legacy layout's shift can exceed the identifier's 32 bits.
  record.packageId = static_cast<uint32_t>(uint64_t{record.apicId & layout.packageMask} >> layout.packageShift);
  record.coreId = (record.apicId & layout.coreMask) >> layout.smtWidth;
  record.smtId = record.apicId & layout.smtMask;
  enumeration.ApicAffOrdMapping.push_back({record.apicId, processor, record.packageId, record.coreId, record.smtId});
}

void AssignOrders(Enumeration& enumeration) {
  struct Core {
    size_t index;    // among all cores found
    uint32_t order;  // within its package
  };
  std::vector<uint32_t>& coresPerPackage = enumeration.perPkg_detectedCoresCount;
  std::vector<uint32_t>& threadsPerCore = enumeration.perCore_detectedThreadsCount;
  std::map<uint32_t, size_t> packages;
  std::map<std::pair<uint32_t, uint32_t>, Core> cores;

  for (ApicMapping& entry : enumeration.ApicAffOrdMapping) {
    const auto [package, isNewPackage] = packages.try_emplace(entry.packageId, coresPerPackage.size());
    if (isNewPackage) coresPerPackage.push_back(0);
    entry.packageOrder = static_cast<uint32_t>(package->second);

    uint32_t& coresFound = coresPerPackage[entry.packageOrder];
    const auto [core, isNewCore] =
        cores.try_emplace({entry.packageId, entry.coreId}, Core{threadsPerCore.size(), coresFound});
    if (isNewCore) {
      ++coresFound;
      threadsPerCore.push_back(0);
    }
    entry.coreOrder = core->second.order;
    entry.threadOrder = threadsPerCore[core->second.index]++;
  }
}

uint32_t GetSysProcessorPackageCount(const Enumeration& enumeration) {
  return static_cast<uint32_t>(enumeration.perPkg_detectedCoresCount.size());
}

uint32_t GetSysProcessorCoreCount(const Enumeration& enumeration) {
  return static_cast<uint32_t>(enumeration.perCore_detectedThreadsCount.size());
}

void FillThreadLists(const std::vector<ApicMapping>& entries, ProcDetails& details) {
  size_t first = 0;
  size_t second = 0;
  for (const ApicMapping& entry : entries) {
    uint16_t& slot = entry.threadOrder == 0 ? details.firstThreadList[first++] : details.secondThreadList[second++];
    slot = static_cast<uint16_t>(entry.logicalProcessor);
  }
  details.firstThreadList[first] = kEndOfThreadList;
  details.secondThreadList[second] = kEndOfThreadList;
  if (second == 0) details.secondThreadList = details.firstThreadList;
}

}  // namespace

Status_t QueryParseSubIDs(Enumeration& enumeration) {
  try {
    enumeration.processAffinity.resize(enumeration.processorCount);
  } catch (const std::bad_alloc&) {
    return TRACE_FAILURE(g_Trace, STATUS_NO_MEMORY, "\n AllocateGenericAffinityMask calling failed ");
  }
  if (SetChkProcessAffinityConsistency(enumeration) != STATUS_SUCCESS) {
    return TRACE_FAILURE(g_Trace, STATUS_FAILURE, "\n SetChkProcessAffinityConsistency api returns error ");
  }
  for (uint32_t processor = 0; processor < enumeration.processorCount; ++processor) {
    if (!enumeration.processAffinity[processor]) continue;
    if (BindContext(processor) != STATUS_SUCCESS) {
      TRACE(g_Trace, TRACE_ERROR, "not able to set Affinity for %d core", static_cast<int>(processor));
      return TRACE_FAILURE(g_Trace, STATUS_FAILURE, "\n Error. BindContext api might have failed ");
    }
    ParseApicId(processor, enumeration);
  }
  return STATUS_SUCCESS;
}

Status_t AnalyzeCPUHierarchy(Enumeration& enumeration) {
  try {
    AssignOrders(enumeration);
    return STATUS_SUCCESS;
  } catch (const std::bad_alloc&) {
    return TRACE_FAILURE(g_Trace, STATUS_NO_MEMORY, "\n memory allocation failed ");
  }
}

void FillProcDetails(Enumeration& enumeration) {
  ProcDetails& details = enumeration.details;
  details.logicalProcessorCount = static_cast<uint16_t>(enumeration.processorCount);
  details.packageCount = static_cast<uint16_t>(GetSysProcessorPackageCount(enumeration));
  details.physicalCoreCount = static_cast<uint16_t>(GetSysProcessorCoreCount(enumeration));

  const ServerProcInfo& server = enumeration.serverRecord.server;
  details.server.packageCount = server.packageCount;
  details.server.logicalProcessorsPerPackage = server.logicalProcessorsPerPackage;
  details.server.logicalProcessorsPerCore = server.logicalProcessorsPerCore;
  details.server.coresPerPackage = server.coresPerPackage;

  FillThreadLists(enumeration.ApicAffOrdMapping, details);
  std::copy(enumeration.records.begin(), enumeration.records.end(), details.processors.begin());
}

}  // namespace topology
