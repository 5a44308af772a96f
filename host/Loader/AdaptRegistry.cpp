// The registry and the device tree. The simulated registry holds only texts, and can only be read.
#include "Adapters.h"
#include "SystemRegistry.h"

// These need Windows' main header first. The first makes the last define its keys, not just declare them.
// clang-format off
#include <initguid.h>
#include <cfgmgr32.h>
#include <devpkey.h>
// clang-format on

#include <bit>
#include <cstring>
#include <string_view>

namespace host {

namespace {

std::span<char16_t> Characters(void* buffer, size_t count) { return {static_cast<char16_t*>(buffer), count}; }

DWORD BytesWithZero(std::u16string_view text) { return static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)); }

LSTATUS WINAPI SimulatedRegOpenKeyExW(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY opened) {
  if (root != HKEY_LOCAL_MACHINE || options != 0) return ERROR_INVALID_PARAMETER;
  if (access != KEY_READ) return ERROR_ACCESS_DENIED;
  sys::RegistryKey key;
  const sys::Error error = sys::OpenMachineKey(Text(path), key);
  *opened = static_cast<HKEY>(key.Release());
  return Signed(error);
}

LSTATUS WINAPI SimulatedRegCloseKey(HKEY key) { return Signed(sys::CloseRegistryKey(key)); }

LSTATUS WINAPI SimulatedRegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                         LPDWORD size) {
  if (reserved != nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  uint32_t bytes = *size;
  const sys::Error error = sys::ReadRegistryBytes(key, Text(name), {data, data != nullptr ? *size : 0}, bytes);
  *size = bytes;
  if (type != nullptr) *type = REG_SZ;
  return Signed(data == nullptr && error == sys::kErrorMoreData ? sys::kOk : error);
}

LSTATUS WINAPI SimulatedRegGetValueW(HKEY key, LPCWSTR subkey, LPCWSTR name, DWORD flags, LPDWORD type, PVOID data,
                                     LPDWORD size) {
  if (subkey != nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  if ((flags & RRF_RT_REG_SZ) == 0) return ERROR_UNSUPPORTED_TYPE;
  std::u16string text;
  if (const sys::Error error = sys::ReadRegistryText(key, Text(name), text)) return Signed(error);

  if (type != nullptr) *type = REG_SZ;
  const DWORD capacity = std::exchange(*size, BytesWithZero(text));
  if (data == nullptr) return ERROR_SUCCESS;
  if (capacity < *size) return ERROR_MORE_DATA;
  std::memcpy(data, text.c_str(), *size);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI SimulatedRegQueryInfoKeyW(HKEY key, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD values,
                                         LPDWORD, LPDWORD, LPDWORD, PFILETIME) {
  if (values == nullptr) return ERROR_INVALID_PARAMETER;
  uint32_t count = 0;
  const sys::Error error = sys::CountRegistryValues(key, count);
  *values = count;
  return Signed(error);
}

LSTATUS WINAPI SimulatedRegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD length, LPDWORD reserved, LPDWORD,
                                      LPBYTE data, LPDWORD) {
  if (reserved != nullptr || data != nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string found;
  if (const sys::Error error = sys::GetRegistryValueName(key, index, found)) return Signed(error);
  if (*length <= found.size()) return ERROR_MORE_DATA;
  std::memcpy(name, found.c_str(), BytesWithZero(found));
  *length = static_cast<DWORD>(found.size());
  return ERROR_SUCCESS;
}

CONFIGRET WINAPI SimulatedCM_Get_Device_Interface_List_SizeW(PULONG length, LPGUID interfaceClass, DEVINSTID_W device,
                                                             ULONG flags) {
  if (device != nullptr || flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) return CR_INVALID_FLAG;
  uint32_t size = 0;
  const sys::Error error = sys::GetDeviceInterfaceListSize(std::bit_cast<sys::Guid>(*interfaceClass), size);
  *length = size;
  return error;
}

CONFIGRET WINAPI SimulatedCM_Get_Device_Interface_ListW(LPGUID interfaceClass, DEVINSTID_W device, PWCHAR list,
                                                        ULONG length, ULONG flags) {
  if (device != nullptr || flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) return CR_INVALID_FLAG;
  return sys::GetDeviceInterfaceList(std::bit_cast<sys::Guid>(*interfaceClass), Characters(list, length));
}

CONFIGRET WINAPI SimulatedCM_Get_Device_ID_List_SizeW(PULONG length, PCWSTR, ULONG flags) {
  if (flags != CM_GETIDLIST_FILTER_PRESENT) return CR_INVALID_FLAG;
  uint32_t size = 0;
  const sys::Error error = sys::GetDeviceIdListSize(size);
  *length = size;
  return error;
}

CONFIGRET WINAPI SimulatedCM_Get_Device_ID_ListW(PCWSTR, PWCHAR list, ULONG length, ULONG flags) {
  return flags == CM_GETIDLIST_FILTER_PRESENT ? sys::GetDeviceIdList(Characters(list, length)) : CR_INVALID_FLAG;
}

CONFIGRET WINAPI SimulatedCM_Locate_DevNodeW(PDEVINST found, DEVINSTID_W id, ULONG flags) {
  if (flags != CM_LOCATE_DEVNODE_NORMAL) return CR_INVALID_FLAG;
  sys::DeviceNode node = 0;
  const sys::Error error = sys::LocateDeviceNode(Text(id), node);
  *found = node;
  return error;
}

CONFIGRET WINAPI SimulatedCM_Get_DevNode_PropertyW(DEVINST node, const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer,
                                                   PULONG size, ULONG flags) {
  if (flags != 0) return CR_INVALID_FLAG;
  if (!IsEqualDevPropKey(*key, DEVPKEY_Device_DeviceDesc)) return CR_NO_SUCH_VALUE;
  const std::span<char16_t> description = Characters(buffer, *size / sizeof(char16_t));
  if (const sys::Error error = sys::GetDeviceDescription(node, description)) return error;
  *type = DEVPROP_TYPE_STRING;
  *size = BytesWithZero(description.data());
  return CR_SUCCESS;
}

CONFIGRET WINAPI SimulatedCM_Open_DevNode_Key(DEVINST node, REGSAM access, ULONG profile, REGDISPOSITION disposition,
                                              PHKEY opened, ULONG flags) {
  if (profile != 0 || disposition != RegDisposition_OpenExisting || flags != CM_REGISTRY_SOFTWARE) {
    return CR_INVALID_FLAG;
  }
  if (access != KEY_READ) return CR_ACCESS_DENIED;
  sys::RegistryKey key;
  const sys::Error error = sys::OpenDriverKey(node, key);
  *opened = static_cast<HKEY>(key.Release());
  return error;
}

}  // namespace

Adapters RegistryAdapters() {
  return {ADAPTER(RegOpenKeyExW),
          ADAPTER(RegCloseKey),
          ADAPTER(RegQueryValueExW),
          ADAPTER(RegGetValueW),
          ADAPTER(RegQueryInfoKeyW),
          ADAPTER(RegEnumValueW),
          ADAPTER(CM_Get_Device_Interface_List_SizeW),
          ADAPTER(CM_Get_Device_Interface_ListW),
          ADAPTER(CM_Get_Device_ID_List_SizeW),
          ADAPTER(CM_Get_Device_ID_ListW),
          ADAPTER(CM_Locate_DevNodeW),
          ADAPTER(CM_Get_DevNode_PropertyW),
          ADAPTER(CM_Open_DevNode_Key)};
}

}  // namespace host
