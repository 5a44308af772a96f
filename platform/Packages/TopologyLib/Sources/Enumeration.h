// The steps of the topology library's start-up and what they work on. For the topology library only.
//
// The steps move the calling thread from processor to processor; LibTopologyInit puts it back.
#pragma once

#include <cstdint>
#include <vector>

#include "Container.h"
#include "DebugTrace.h"
#include "ProcDetails.h"

namespace topology {

inline constinit TraceModule g_Trace;

constexpr uint32_t kLeafHighestBasic = 0;
constexpr uint32_t kLeafCaches = 4;

// How an APIC identifier splits into package, core and thread. As it starts out, every identifier is a package.
struct ApicLayout {
  uint32_t extendedLeaf = 0;  // 0x1F or 0xB, or 0 when neither is usable
  uint32_t smtMask = 0;
  uint32_t coreMask = 0;
  uint32_t packageMask = ~0U;
  unsigned smtWidth = 0;
  unsigned packageShift = 0;
};

// The orders count in the order of first appearance, from 0.
struct ApicMapping {
  uint32_t apicId = 0;
  uint32_t logicalProcessor = 0;
  uint32_t packageId = 0;
  uint32_t coreId = 0;
  uint32_t smtId = 0;
  uint32_t packageOrder = 0;
  uint32_t coreOrder = 0;    // within the package
  uint32_t threadOrder = 0;  // within the core
};

// One bit per logical processor.
using GenericAffinityMask = std::vector<bool>;

// Too large for the stack.
struct Enumeration {
  uint32_t processorCount = 0;  // below kMaxLogicalProcessors
  ApicLayout layout;
  GenericAffinityMask processAffinity;
  std::vector<uint32_t> apicIds;            // by logical processor
  std::vector<ProcTopologyRecord> records;  // by logical processor
  std::vector<ApicMapping> ApicAffOrdMapping;
  std::vector<uint32_t> perPkg_detectedCoresCount;     // one entry per package found
  std::vector<uint32_t> perCore_detectedThreadsCount;  // one entry per core found
  std::vector<CoreTypeStruct> coreTypes;               // what "CoreTypeStructList" points to

  ProcDetails details = {};
  ProcDetails serverRecord = {};
};

// ApicLayout.cpp
Status_t FindApicLayout(Enumeration& enumeration);
// Of the processor that the calling thread is bound to.
Status_t ReadApicId(const ApicLayout& layout, uint32_t& apicId);

// ServerProcInfo.cpp
// Fills the server record and the APIC identifiers, and checks that the process may run on every processor.
Status_t SetChkProcessAffinityConsistency(Enumeration& enumeration);

// Hierarchy.cpp
Status_t QueryParseSubIDs(Enumeration& enumeration);
Status_t AnalyzeCPUHierarchy(Enumeration& enumeration);
void FillProcDetails(Enumeration& enumeration);

// HybridCores.cpp
Status_t ClassifyHybridCores(Enumeration& enumeration, ContainerHandle_t* coreTypeList);
// GetHeteroCoreTypes on a given list, which may be null.
Status_t ListCoreTypes(ContainerHandle_t* coreTypeList, CoreTypeStruct**& coreTypes, uint32_t& count);

}  // namespace topology
