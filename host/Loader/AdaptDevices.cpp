// The drivers' devices and shared use counts, and the firmware's tables.
#include "Adapters.h"
#include "Simulator.h"
#include "SystemDevices.h"
#include "SystemFirmware.h"

namespace host {

namespace {

// Simulated devices and real objects are closed by one function. Windows' handles fit into 32 bits, so the upper half
// is free to tell them apart.
constexpr uintptr_t kSimulatedTag = uintptr_t{0x51} << 32;

HANDLE ToggleTag(HANDLE handle) {
  return reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(handle) ^ kSimulatedTag);
}

bool IsSimulated(HANDLE handle) { return reinterpret_cast<uintptr_t>(ToggleTag(handle)) <= MAXDWORD; }

// A device by name, a device interface, or a driver's file.
bool IsSimulated(const std::u16string& path) {
  const bool isInterface = path.starts_with(uR"(\\?\)") && path.find(u'#') < path.find(u':');
  return path.starts_with(uR"(\\.\)") || isInterface || sim::Edit()->files.contains(path);
}

HANDLE WINAPI SimulatedCreateFileW(LPCWSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE model) {
  const std::u16string path = Text(name);
  if (!IsSimulated(path)) return CreateFileW(name, access, sharing, security, disposition, flags, model);

  sys::Device device;
  sys::Error error = ERROR_INVALID_PARAMETER;
  if (access != GENERIC_READ) {
    error = ERROR_ACCESS_DENIED;
  } else if (disposition == OPEN_EXISTING && flags == FILE_ATTRIBUTE_NORMAL) {
    error = sys::OpenDevice(path, static_cast<sys::Sharing>(sharing), device);
  }
  return Succeeds(error) ? ToggleTag(device.Release()) : INVALID_HANDLE_VALUE;
}

BOOL WINAPI SimulatedCloseHandle(HANDLE handle) {
  return IsSimulated(handle) ? Succeeds(sys::CloseDevice(ToggleTag(handle))) : CloseHandle(handle);
}

BOOL WINAPI SimulatedDeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputSize, LPVOID output,
                                     DWORD outputSize, LPDWORD returned, LPOVERLAPPED overlapped) {
  if (!IsSimulated(device)) {
    return DeviceIoControl(device, code, input, inputSize, output, outputSize, returned, overlapped);
  }
  if (returned == nullptr || overlapped != nullptr) return Succeeds(ERROR_INVALID_PARAMETER);

  uint32_t bytes = 0;
  const sys::Error error = sys::ControlDevice(ToggleTag(device), code, {static_cast<const uint8_t*>(input), inputSize},
                                              {static_cast<uint8_t*>(output), outputSize}, bytes);
  *returned = bytes;
  return Succeeds(error);
}

BOOL WINAPI SimulatedCancelIoEx(HANDLE device, LPOVERLAPPED overlapped) {
  if (!IsSimulated(device)) return CancelIoEx(device, overlapped);
  // No request on these devices has an overlapped structure.
  return Succeeds(overlapped != nullptr ? ERROR_NOT_FOUND : sys::CancelDeviceRequests(ToggleTag(device)));
}

UINT WINAPI SimulatedGetSystemFirmwareTable(DWORD provider, DWORD id, PVOID table, DWORD size) {
  const uint32_t bytes = sys::ReadFirmwareTable(provider, id, {static_cast<uint8_t*>(table), size});
  if (bytes == 0) SetLastError(sys::LastError());
  return bytes;
}

// Sections stay real, but each process is a machine of its own. Under their plain names, the drivers' use counts would
// tell this one that another had already started its drivers.
HANDLE WINAPI SimulatedCreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protection, DWORD sizeHigh,
                                          DWORD sizeLow, LPCWSTR name) {
  const std::wstring ownName = name != nullptr ? name + (L'.' + std::to_wstring(GetCurrentProcessId())) : L"";
  return CreateFileMappingW(file, security, protection, sizeHigh, sizeLow, name != nullptr ? ownName.c_str() : nullptr);
}

}  // namespace

Adapters DeviceAdapters() {
  return {ADAPTER(CreateFileW),
          ADAPTER(CloseHandle),
          ADAPTER(DeviceIoControl),
          ADAPTER(CancelIoEx),
          ADAPTER(GetSystemFirmwareTable),
          ADAPTER(CreateFileMappingW)};
}

}  // namespace host
