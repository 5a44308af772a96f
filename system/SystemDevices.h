// Devices of kernel drivers, and synchronous control requests to them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "SystemTypes.h"

namespace sys {

// What a driver that does not serve this machine answers to an open.
constexpr Error kErrorDisabledByPolicy = 1260;

enum class Sharing : uint32_t { None = 0, Read = 1, ReadWrite = 3 };

Error CloseDevice(Handle device);
using Device = Owned<CloseDevice>;

// Opens an existing device or file for reading, with normal attributes.
Error OpenDevice(const std::u16string& path, Sharing sharing, Device& device);

// `input` and `output` may be the same bytes. `returned` is what the driver says, and may exceed the output's size.
Error ControlDevice(Handle device, uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                    uint32_t& returned);

// Ends every request that is blocked on `device` with kErrorOperationAborted; kErrorNotFound when there is none.
Error CancelDeviceRequests(Handle device);

}  // namespace sys
