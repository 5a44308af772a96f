#include "TelemetryDrivers.h"

#include <new>

sys::Device OpenLegacyDevice(const TraceModule& trace) {
  sys::Device device;
  if (const sys::Error error = sys::OpenDevice(kLegacyDevice, sys::Sharing::None, device)) {
    TRACE(trace, TRACE_ERROR,
          "\n Error opening TelemetryAggregator_Consumer with failure code = %d. JHRX Not available !",
          static_cast<int>(error));
  }
  return device;
}

sys::Device OpenDeviceInterface(const TraceModule& trace, const std::u16string& path, sys::Sharing sharing) {
  sys::Device device;
  if (const sys::Error error = sys::OpenDevice(path, sharing, device)) {
    TRACE(trace, TRACE_ERROR,
          "\n Error opening communication to Corvane ULV driver interface with failure code = %d. !",
          static_cast<int>(error));
  }
  return device;
}

bool AllocateAnswer(std::vector<uint8_t>& buffer, size_t size) {
  if (size > kMaxAnswerBytes) return false;
  try {
    buffer.assign(size, 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

DriverAnswer SendRequest(const sys::Device& device, uint32_t code, std::span<const uint8_t> input,
                         std::span<uint8_t> output) {
  uint32_t returned = 0;
  if (const sys::Error error = sys::ControlDevice(device.Get(), code, input, output, returned)) return {error};
  return {sys::kOk, returned, ByteView(output, returned)};
}

sys::Error RequestWholeAnswer(const sys::Device& device, uint32_t code, std::span<const uint8_t> input,
                              std::span<uint8_t> output) {
  const DriverAnswer answer = SendRequest(device, code, input, output);
  if (answer.error != sys::kOk) return answer.error;
  return answer.returned < output.size() ? sys::kErrorInsufficientBuffer : sys::kOk;
}

void TraceTableFailure(const TraceModule& trace, sys::Error error) {
  TRACE(trace, TRACE_ERROR, "\n DeviceIoControl for getting discovery table failed with status = 0x%x", error);
}
