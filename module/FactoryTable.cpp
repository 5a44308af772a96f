#include "FactoryTable.h"

#include "CpuPerformance.h"
#include "CpuPerformanceInfo.h"
#include "ProcessState.h"

namespace Ovr {

namespace {
struct Table {
  // Each class has an entry in the manifest too.
  const ProviderFactoryMap rows = {
      {"kCPUPerformance", CreateProviderInstance<kCPUPerformance>},
      {"kCPUPerformance_Info", CreateProviderInstance<kCPUPerformanceInfo>},
  };
};
}  // namespace

const ProviderFactoryMap& FactoryTable() { return ProcessWide<Table>().rows; }

}  // namespace Ovr
