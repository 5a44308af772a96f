// The three simulated kernel drivers. For the simulator only.
#pragma once

#include "State.h"
#include "SystemDevices.h"

namespace sim {

constexpr sys::Error kErrorInvalidFunction = 1;

constexpr std::u16string_view kRegisterService = u"WVX-Driver";
constexpr std::u16string_view kLegacyTelemetryService = u"CorvaneJHRX";

// One buffered request. The output may be the same bytes as the input, so a driver reads before it writes.
struct Request {
  sys::Handle device;
  sys::Sharing sharing;
  uint32_t deviceInterface;
  uint32_t code;
  std::span<const uint8_t> input;
  std::span<uint8_t> output;
  uint32_t& returned;
};

using Driver = sys::Error (*)(Access& access, const Request& request);

sys::Error RegisterDriver(Access& access, const Request& request);
sys::Error CurrentTelemetryDriver(Access& access, const Request& request);
sys::Error LegacyTelemetryDriver(Access& access, const Request& request);

// The path of one of the current telemetry driver's device interfaces.
std::u16string DeviceInterfacePath(uint32_t index);

// Adds what the installer of the machine's telemetry drivers leaves behind: device nodes and the legacy service.
void InstallTelemetryDrivers(Machine& machine);

}  // namespace sim
