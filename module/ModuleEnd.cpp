/*
 * Passes each way of ending on to the providers' own hooks; only process exit also drops the
 * module's reference to itself.
 */
#include "ModuleEnd.h"

#include "CpuPerformance.h"
#include "ModulePin.h"

void EndWithProcess() {
  Ovr::TorvikBase::OnProcessExit();
  UnpinModule();
}

void EndByUnload() { Ovr::kCPUPerformance::OnModuleUnload(); }
