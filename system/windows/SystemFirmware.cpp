#include "SystemFirmware.h"

#include "WindowsApi.h"

namespace sys {

uint32_t ReadFirmwareTable(uint32_t provider, uint32_t id, std::span<uint8_t> table) {
  return GetSystemFirmwareTable(provider, id, table.data(), Dword(table.size()));
}

Error ReadPciConfiguration(uint32_t /*address*/, uint32_t /*offset*/, std::span<uint8_t> /*data*/) { return kOk; }

}  // namespace sys
