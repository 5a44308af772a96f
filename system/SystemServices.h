// The service control manager, as far as kernel-driver services need it. Every handle is opened with all access.
#pragma once

#include <cstdint>
#include <string>

#include "SystemTypes.h"

namespace sys {

constexpr Error kErrorServiceAlreadyRunning = 1056;
constexpr Error kErrorServiceDoesNotExist = 1060;
constexpr Error kErrorServiceNotActive = 1062;
constexpr Error kErrorServiceMarkedForDelete = 1072;
constexpr Error kErrorServiceExists = 1073;

enum class ServiceState : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  uint32_t waitHintMs = 0;
};

// A kernel driver that starts on demand, with normal error control and no tag, dependencies or account.
struct DriverServiceConfig {
  std::u16string name;
  std::u16string displayName;
  std::u16string loadOrderGroup;
  std::u16string imagePath;
};

Error CloseService(Handle service);
// The manager or one service.
using Service = Owned<CloseService>;

Error OpenServiceManager(Service& manager);
Error OpenDriverService(Handle manager, const std::u16string& name, Service& service);
Error CreateDriverService(Handle manager, const DriverServiceConfig& config, Service& service);
Error QueryDriverService(Handle service, ServiceStatus& status);
Error StartDriverService(Handle service);
Error StopDriverService(Handle service);
Error DeleteDriverService(Handle service);

}  // namespace sys
