// Firmware tables and PCI configuration space.
#pragma once

#include <cstdint>
#include <span>

#include "SystemTypes.h"

namespace sys {

// Returns the bytes delivered, or the size needed when `table` is too small, or 0 on failure.
uint32_t ReadFirmwareTable(uint32_t provider, uint32_t id, std::span<uint8_t> table);

// `address` holds the bus in bits 0-7, the device in bits 8-12 and the function in bits 13-15.
// Windows gives a user process no way to read this space: there the call succeeds and leaves `data` as it is.
Error ReadPciConfiguration(uint32_t address, uint32_t offset, std::span<uint8_t> data);

}  // namespace sys
