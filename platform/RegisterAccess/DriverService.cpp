// Seeing to it that the driver's service is registered and running. It is never stopped or deleted from here.

#include <algorithm>
#include <array>

#include "Bits.h"
#include "RegisterDriver.h"
#include "SystemClock.h"
#include "SystemRegistry.h"

namespace register_access {
namespace {

constexpr auto kServiceName = u"WVX-Driver";
constexpr auto kLoadOrderGroup = u"Extended Base";
constexpr auto kServiceKey = uR"(SYSTEM\ControlSet001\Services\WVX-Driver)";
constexpr auto kDefaultDriverPath = uR"(C:\Windows\System32\drivers\WVX-Driver.sys)";
constexpr size_t kMaxImagePathUnits = 128;

constexpr uint32_t kPollsPerWaitHint = 10;
constexpr uint32_t kMinPollMs = 500;
constexpr uint32_t kMaxPollMs = 5000;
constexpr uint64_t kStartPendingTimeoutMs = 15'000;
constexpr uint32_t kDeletionWaitMs = 2000;

bool RunsAfterPendingStart(sys::Handle service, sys::ServiceStatus status) {
  const uint64_t start = sys::TickCount();
  while (status.state == sys::ServiceState::StartPending) {
    sys::Sleep(std::clamp(status.waitHintMs / kPollsPerWaitHint, kMinPollMs, kMaxPollMs));
    if (const sys::Error error = sys::QueryDriverService(service, status)) {
      TRACE(g_Trace, TRACE_ERROR, "checkDriverAutoLoaded: QueryServiceStatusEx failed during wait %d\n",
            static_cast<int>(error));
      return false;
    }
    if (sys::TickCount() - start > kStartPendingTimeoutMs) {
      TRACE(g_Trace, TRACE_WARN, "checkDriverAutoLoaded: Timed out waiting for SERVICE_START_PENDING\n");
      break;
    }
  }
  return status.state == sys::ServiceState::Running;
}

Status_t getWVXDinstallPath(std::u16string& path) {
  sys::RegistryKey key;
  if (const sys::Error error = sys::OpenMachineKey(kServiceKey, key)) {
    TRACE(g_Trace, TRACE_ERROR, "getWVXDInstallPath: RegOpenKeyEx failed systemError = %u\n", sys::LastError());
    TRACE(g_Trace, TRACE_ERROR, "getWVXDIInstallPath: RegOpenKeyEx failed ret = %u\n", error);
    return STATUS_FAILURE;
  }
  std::array<char16_t, kMaxImagePathUnits> units = {};
  uint32_t size = 0;
  if (const sys::Error error = sys::ReadRegistryBytes(key.Get(), u"ImagePath", BytesOf(units), size)) {
    TRACE(g_Trace, TRACE_ERROR, "getWVXDInstallPath: RegQueryValueEx failed systemError = %u\n", sys::LastError());
    TRACE(g_Trace, TRACE_ERROR, "getWVXDIInstallPath: RegQueryValueEx failed ret = %u\n", error);
    return STATUS_FAILURE;
  }
  // The registry does not promise a terminating zero.
  const std::u16string_view stored(units.data(), std::min(size / sizeof(char16_t), units.size()));
  path = stored.substr(0, stored.find(u'\0'));
  if (const sys::Error error = sys::CloseRegistryKey(key.Release())) {
    TRACE(g_Trace, TRACE_ERROR, "getWVXDInstallPath: RegCloseKey failed systemError = %u\n", sys::LastError());
    TRACE(g_Trace, TRACE_ERROR, "getWVXDInstallPath: RegCloseKey failed ret = %u\n", error);
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

sys::Error AddService(const DriverRegistration& registration) {
  const sys::DriverServiceConfig config = {.name = kServiceName,
                                           .displayName = kServiceName,
                                           .loadOrderGroup = kLoadOrderGroup,
                                           .imagePath = registration.path};
  sys::Service service;
  return sys::CreateDriverService(registration.manager.Get(), config, service);
}

bool RegisterAfterDeletion(DriverRegistration& registration) {
  TRACE(g_Trace, TRACE_WARN, "RegisterDriver: Service marked for deletion, waiting and retrying\n");
  registration.manager = {};
  sys::Sleep(kDeletionWaitMs);
  if (const sys::Error error = sys::OpenServiceManager(registration.manager)) {
    TRACE(g_Trace, TRACE_ERROR, "RegisterDriver: Retry OpenSCManager failed %u\n", error);
    return false;
  }
  switch (const sys::Error error = AddService(registration)) {
    case sys::kOk:
      TRACE(g_Trace, TRACE_INFO, "RegisterDriver: Service registered after retry");
      return true;
    case sys::kErrorServiceExists:
      TRACE(g_Trace, TRACE_INFO, "RegisterDriver: Service exists after retry");
      return true;
    default:
      TRACE(g_Trace, TRACE_ERROR, "RegisterDriver: Retry CreateService failed %u\n", error);
      return false;
  }
}

bool lockInstallFile(const std::u16string& path, sys::Device& installFile) {
  if (sys::OpenDevice(path, sys::Sharing::Read, installFile) == sys::kOk) return true;
  TRACE(g_Trace, TRACE_ERROR, "lockInstallFile: Error opening WVXD.sys\n");
  return false;
}

}  // namespace

bool checkDriverAutoLoaded() {
  sys::Service manager;
  if (const sys::Error error = sys::OpenServiceManager(manager)) {
    TRACE(g_Trace, TRACE_ERROR, "checkDriverAutoLoaded: OpenSCManager failed %u\n", error);
    return false;
  }
  sys::Service service;
  if (const sys::Error error = sys::OpenDriverService(manager.Get(), kServiceName, service)) {
    TRACE(g_Trace, TRACE_ERROR, "checkDriverAutoLoaded: OpenService failed %u\n", error);
    return false;
  }
  sys::ServiceStatus status;
  if (const sys::Error error = sys::QueryDriverService(service.Get(), status)) {
    TRACE(g_Trace, TRACE_ERROR, "\n checkDriverAutoLoaded: QueryServiceStatusEx failed %d \n", static_cast<int>(error));
    return false;
  }
  return RunsAfterPendingStart(service.Get(), status);
}

bool RegisterDriver(DriverRegistration& registration) {
  if (const sys::Error error = sys::OpenServiceManager(registration.manager)) {
    TRACE(g_Trace, TRACE_ERROR, "RegisterDriver: OpenSCManager failed %u\n", error);
    return false;
  }
  if (getWVXDinstallPath(registration.path) != STATUS_SUCCESS) {
    TRACE(g_Trace, TRACE_WARN, "getinstallPath failed\n");
    registration.path = kDefaultDriverPath;
  }
  switch (const sys::Error error = AddService(registration)) {
    case sys::kOk:
      return true;
    case sys::kErrorServiceExists:
      TRACE(g_Trace, TRACE_INFO, "RegisterDriver: Service already registered");
      return true;
    case sys::kErrorServiceMarkedForDelete:
      return RegisterAfterDeletion(registration);
    default:
      TRACE(g_Trace, TRACE_ERROR, "RegisterDriver: Error CreateService %u\n", error);
      return false;
  }
}

bool StartDriver(const DriverRegistration& registration, sys::Device& installFile) {
  sys::Service service;
  if (const sys::Error error = sys::OpenDriverService(registration.manager.Get(), kServiceName, service)) {
    TRACE(g_Trace, TRACE_ERROR, "StartDriver: OpenService failed %u\n", error);
    return false;
  }
  switch (const sys::Error error = sys::StartDriverService(service.Get())) {
    case sys::kOk:
      if (!lockInstallFile(registration.path, installFile)) {
        TRACE(g_Trace, TRACE_WARN, "StartDriver: lockInstallFile failed (non-fatal)\n");
      }
      return true;
    case sys::kErrorServiceAlreadyRunning:
    case sys::kErrorAlreadyExists:
      TRACE(g_Trace, TRACE_INFO, "StartDriver: Service already exsits/running.\n");
      return true;
    case sys::kErrorFileNotFound:
    case sys::kErrorPathNotFound:
      TRACE(g_Trace, TRACE_ERROR, "StartDriver: StartService failed, driver binary not found %u\n", error);
      return false;
    default:
      TRACE(g_Trace, TRACE_ERROR, "StartDriver: StartService failed %u\n", error);
      return false;
  }
}

void unlockInstallFile(sys::Device& installFile) {
  if (installFile.Close() != sys::kOk) TRACE(g_Trace, TRACE_ERROR, "unlockInstallFile: Error closing WVXD.sys\n");
}

}  // namespace register_access
