// How the machine's logical processors are arranged in cores and packages, and the core types of a hybrid processor.
// It is found out once, at the first start.
//
// Callers serialise LibTopologyInit and LibTopologyTerminate. Between the two, any thread may call the rest.
#pragma once

#include <cstdint>

#include "ProcDetails.h"
#include "Status.h"

// Counted. The first call takes the calling thread to every processor, for a millisecond each, and back again. It
// fails, leaving nothing behind, rather than describe the machine from incomplete readings.
Status_t LibTopologyInit();
Status_t LibTopologyTerminate();

// After a failure the record is untouched.
Status_t LibTopologygetProcDetails(ProcDetails* details);

// 1 or 0. Needs only the register-access library to be started.
Status_t IsHybridProcessor(uint32_t* hybrid);

// One entry per logical processor, in their order; null and 0 unless the processor is hybrid. The caller releases the
// array with osFree. The entries are the library's and live until the last LibTopologyTerminate.
Status_t GetHeteroCoreTypes(CoreTypeStruct*** coreTypes, uint32_t* count);
