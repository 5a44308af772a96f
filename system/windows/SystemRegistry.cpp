#include "SystemRegistry.h"

#include <bit>

#include "WindowsApi.h"

// These need Windows' main header first. The first makes the last define its keys, not just declare them.
// clang-format off
#include <initguid.h>
#include <cfgmgr32.h>
#include <devpkey.h>
// clang-format on

namespace sys {

static_assert(kConfigBufferTooSmall == CR_BUFFER_SMALL);

namespace {

// The longest name that a value can have, and its terminating zero.
constexpr DWORD kValueNameCapacity = 16384;

HKEY Key(Handle key) { return static_cast<HKEY>(key); }

}  // namespace

Error CloseRegistryKey(Handle key) { return RegCloseKey(Key(key)); }

Error OpenMachineKey(const std::u16string& path, RegistryKey& key) {
  HKEY opened = nullptr;
  const Error error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path), 0, KEY_READ, &opened);
  return AdoptUnless(error, opened, key);
}

Error ReadRegistryBytes(Handle key, const std::u16string& name, std::span<uint8_t> buffer, uint32_t& size) {
  DWORD bytes = Dword(buffer.size());
  const Error error = RegQueryValueExW(Key(key), Wide(name), nullptr, nullptr, buffer.data(), &bytes);
  if (error != kOk && error != kErrorMoreData) return error;
  size = bytes;
  // Windows takes a call without a buffer for a question about the size, and lets it succeed.
  return bytes > buffer.size() ? kErrorMoreData : error;
}

Error ReadRegistryText(Handle key, const std::u16string& name, std::u16string& text) {
  DWORD bytes = 0;
  if (const Error error = RegGetValueW(Key(key), nullptr, Wide(name), RRF_RT_REG_SZ, nullptr, nullptr, &bytes)) {
    return error;
  }
  // One more, for the zero that is added to a value stored without it.
  std::u16string value(bytes / sizeof(char16_t) + 1, u'\0');
  bytes = Dword(value.size() * sizeof(char16_t));
  if (const Error error = RegGetValueW(Key(key), nullptr, Wide(name), RRF_RT_REG_SZ, nullptr, value.data(), &bytes)) {
    return error;
  }
  text = value.substr(0, value.find(u'\0'));
  return kOk;
}

Error CountRegistryValues(Handle key, uint32_t& count) {
  DWORD values = 0;
  const Error error = RegQueryInfoKeyW(Key(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                       nullptr, nullptr, nullptr);
  if (error == kOk) count = values;
  return error;
}

Error GetRegistryValueName(Handle key, uint32_t index, std::u16string& name) {
  DWORD length = kValueNameCapacity;
  std::u16string buffer(length, u'\0');
  const Error error = RegEnumValueW(Key(key), index, Wide(buffer.data()), &length, nullptr, nullptr, nullptr, nullptr);
  if (error == kOk) name = buffer.substr(0, length);
  return error;
}

Error GetDeviceInterfaceListSize(const Guid& interfaceClass, uint32_t& size) {
  auto guid = std::bit_cast<GUID>(interfaceClass);
  ULONG length = 0;
  const Error error = CM_Get_Device_Interface_List_SizeW(&length, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  if (error == kOk) size = length;
  return error;
}

Error GetDeviceInterfaceList(const Guid& interfaceClass, std::span<char16_t> list) {
  auto guid = std::bit_cast<GUID>(interfaceClass);
  return CM_Get_Device_Interface_ListW(&guid, nullptr, Wide(list.data()), Dword(list.size()),
                                       CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
}

Error GetDeviceIdListSize(uint32_t& size) {
  ULONG length = 0;
  const Error error = CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT);
  if (error == kOk) size = length;
  return error;
}

Error GetDeviceIdList(std::span<char16_t> list) {
  return CM_Get_Device_ID_ListW(nullptr, Wide(list.data()), Dword(list.size()), CM_GETIDLIST_FILTER_PRESENT);
}

Error LocateDeviceNode(const std::u16string& id, DeviceNode& node) {
  DEVINST found = 0;
  const Error error = CM_Locate_DevNodeW(&found, const_cast<wchar_t*>(Wide(id)), CM_LOCATE_DEVNODE_NORMAL);
  if (error == kOk) node = found;
  return error;
}

Error GetDeviceDescription(DeviceNode node, std::span<char16_t> description) {
  DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
  ULONG bytes = Dword(description.size_bytes());
  const Error error = CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_DeviceDesc, &type,
                                               reinterpret_cast<BYTE*>(description.data()), &bytes, 0);
  return error == kOk && type != DEVPROP_TYPE_STRING ? CR_WRONG_TYPE : error;
}

Error OpenDriverKey(DeviceNode node, RegistryKey& key) {
  HKEY opened = nullptr;
  const Error error =
      CM_Open_DevNode_Key(node, KEY_READ, 0, RegDisposition_OpenExisting, &opened, CM_REGISTRY_SOFTWARE);
  return AdoptUnless(error, opened, key);
}

}  // namespace sys
