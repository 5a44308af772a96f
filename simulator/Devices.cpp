/*
 * Opens simulated device paths and passes control requests to the simulated drivers behind them.
 * OpenDevice resolves a path once and stores the driver, sharing mode and interface number with
 * the handle; ControlDevice calls through that record. Requests that block are listed in the
 * shared state, where CancelDeviceRequests marks those of one device.
 */
#include "Drivers.h"

namespace sim {
namespace {

constexpr sys::Error kErrorSharingViolation = 32;

struct OpenFile {
  Driver driver;  // null for a plain file
  sys::Sharing sharing;
  // Tells apart the interfaces of the current telemetry driver; 0 for the others.
  uint32_t deviceInterface = 0;
};

bool IsDeviceOfRunningService(const Machine& machine, const std::u16string& path, std::u16string_view name) {
  constexpr std::u16string_view kDevicePrefix = uR"(\\.\)";
  // The rest of the path must equal the name exactly, as in "\\.\WVX-Driver".
  if (!path.starts_with(kDevicePrefix) || std::u16string_view(path).substr(kDevicePrefix.size()) != name) return false;
  // An installed service that is not running has no device, so its path is not found.
  const auto service = machine.services.find(std::u16string(name));
  return service != machine.services.end() && service->second.state == sys::ServiceState::Running;
}

std::optional<OpenFile> Resolve(const Machine& machine, const std::u16string& path, sys::Sharing sharing) {
  if (IsDeviceOfRunningService(machine, path, kRegisterService)) return OpenFile{RegisterDriver, sharing};
  if (machine.telemetry.legacyDriver && IsDeviceOfRunningService(machine, path, kLegacyTelemetryService)) {
    return OpenFile{LegacyTelemetryDriver, sharing};
  }
  // Without the current driver the loop does not run at all, whatever the number of interfaces.
  for (uint32_t i = 0; machine.telemetry.currentDriver && i < machine.telemetry.deviceInterfaces; ++i) {
    if (path == DeviceInterfacePath(i)) return OpenFile{CurrentTelemetryDriver, sharing, i};
  }
  if (machine.files.contains(path)) return OpenFile{nullptr, sharing};
  return std::nullopt;
}

// Plain files open with Read sharing alone, and drivers with None; the current telemetry driver
// also takes ReadWrite.
bool AllowsSharing(const OpenFile& file) {
  if (file.driver == nullptr) return file.sharing == sys::Sharing::Read;
  return file.sharing == sys::Sharing::None ||
         (file.driver == CurrentTelemetryDriver && file.sharing == sys::Sharing::ReadWrite);
}

}  // namespace
}  // namespace sim

namespace sys {

using sim::Call;
using sim::Entry;
using sim::OpenFile;

Error OpenDevice(const std::u16string& path, Sharing sharing, Device& device) {
  const Entry entry(Call::OpenDevice);
  if (entry.Error() != kOk) return entry.Error();
  const auto file = sim::Resolve(entry->machine, path, sharing);
  // Existence comes first: a missing path is not found, whatever sharing was asked for.
  if (!file) return sim::Report(kErrorFileNotFound);
  if (!sim::AllowsSharing(*file)) return sim::Report(sim::kErrorSharingViolation);
  device = Device(entry.Open(*file));
  return kOk;
}

Error CloseDevice(Handle device) { return Entry(Call::CloseDevice).Close<OpenFile>(device); }

Error ControlDevice(Handle device, uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                    uint32_t& returned) {
  Entry entry(Call::ControlDevice);
  returned = 0;
  sim::RequestTally& tally = entry->requests[code];
  // Copied before the driver runs, because its output may overwrite the input's bytes. Requests on
  // a null or stale handle are tallied too.
  tally.lastInput.assign(input.begin(), input.end());
  const Error injected = tally.Next();
  // A null handle is how the module says that its device is closed, so it is no stale use.
  if (device == nullptr) return sim::Report(kErrorInvalidHandle);
  // Taken by value, so the request keeps its driver and sharing whatever becomes of the stored
  // object.
  return entry.With<OpenFile>(device, [&](OpenFile file) {
    if (injected != kOk) return injected;
    if (file.driver == nullptr) return sim::kErrorInvalidFunction;
    const Error error = file.driver(entry, {device, file.sharing, file.deviceInterface, code, input, output, returned});
    // Runs after a successful answer only, on the output that the driver has just filled.
    if (error == kOk && entry->answerHook) entry->answerHook(code, output, returned);
    return error;
  });
}

Error CancelDeviceRequests(Handle device) {
  const Entry entry(Call::CancelDeviceRequests);
  return entry.With<OpenFile>(device, [&](const OpenFile&) {
    // Stays so if no request of this device is blocked.
    Error error = kErrorNotFound;
    for (sim::BlockedRequest* request : entry->blockedRequests) {
      if (request->device != device) continue;
      request->cancelled = true;
      error = kOk;
    }
    // Wakes the blocked threads so that they see the mark.
    entry.Notify();
    return error;
  });
}

}  // namespace sys
