#include "FactoryTable.h"

#include "ProcessState.h"

namespace Ovr {

namespace {
struct Table {
  // Each class has an entry in the manifest too.
  const ProviderFactoryMap rows = {};
};
}  // namespace

const ProviderFactoryMap& FactoryTable() { return ProcessWide<Table>().rows; }

}  // namespace Ovr
