#include "SystemDevices.h"

#include "WindowsApi.h"

namespace sys {

static_assert(static_cast<DWORD>(Sharing::Read) == FILE_SHARE_READ);
static_assert(static_cast<DWORD>(Sharing::ReadWrite) == (FILE_SHARE_READ | FILE_SHARE_WRITE));

Error CloseDevice(Handle device) { return Check(CloseHandle(device)); }

Error OpenDevice(const std::u16string& path, Sharing sharing, Device& device) {
  HANDLE handle = CreateFileW(Wide(path), GENERIC_READ, static_cast<DWORD>(sharing), nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  return Adopt(handle != INVALID_HANDLE_VALUE ? handle : nullptr, device);
}

Error ControlDevice(Handle device, uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                    uint32_t& returned) {
  DWORD bytes = 0;
  const Error error = Check(DeviceIoControl(device, code, const_cast<uint8_t*>(input.data()), Dword(input.size()),
                                            output.data(), Dword(output.size()), &bytes, nullptr));
  returned = bytes;
  return error;
}

Error CancelDeviceRequests(Handle device) { return Check(CancelIoEx(device, nullptr)); }

}  // namespace sys
