// Reading the registry and the device tree.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "SystemTypes.h"

namespace sys {

Error CloseRegistryKey(Handle key);
using RegistryKey = Owned<CloseRegistryKey>;

// `path` is below the local-machine hive.
Error OpenMachineKey(const std::u16string& path, RegistryKey& key);

// The value's bytes as they are stored, terminated or not. kErrorMoreData when they do not fit.
Error ReadRegistryBytes(Handle key, const std::u16string& name, std::span<uint8_t> buffer, uint32_t& size);
// A string value, up to its first zero.
Error ReadRegistryText(Handle key, const std::u16string& name, std::u16string& text);
Error CountRegistryValues(Handle key, uint32_t& count);
Error GetRegistryValueName(Handle key, uint32_t index, std::u16string& name);

// The functions below answer with the configuration manager's codes, and see present devices only. A list is a run
// of zero-terminated texts that ends with an empty one; its size is in characters.
constexpr Error kConfigBufferTooSmall = 0x1A;

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  std::array<uint8_t, 8> data4;

  bool operator==(const Guid&) const = default;
};

using DeviceNode = uint32_t;

Error GetDeviceInterfaceListSize(const Guid& interfaceClass, uint32_t& size);
Error GetDeviceInterfaceList(const Guid& interfaceClass, std::span<char16_t> list);
Error GetDeviceIdListSize(uint32_t& size);
Error GetDeviceIdList(std::span<char16_t> list);
Error LocateDeviceNode(const std::u16string& id, DeviceNode& node);
Error GetDeviceDescription(DeviceNode node, std::span<char16_t> description);
// The node's software key.
Error OpenDriverKey(DeviceNode node, RegistryKey& key);

}  // namespace sys
