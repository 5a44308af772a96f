#include "SystemServices.h"

#include "WindowsApi.h"

namespace sys {

namespace {
SC_HANDLE ServiceHandle(Handle handle) { return static_cast<SC_HANDLE>(handle); }
}  // namespace

Error CloseService(Handle service) { return Check(CloseServiceHandle(ServiceHandle(service))); }

Error OpenServiceManager(Service& manager) {
  return Adopt(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), manager);
}

Error OpenDriverService(Handle manager, const std::u16string& name, Service& service) {
  return Adopt(OpenServiceW(ServiceHandle(manager), Wide(name), SERVICE_ALL_ACCESS), service);
}

Error CreateDriverService(Handle manager, const DriverServiceConfig& config, Service& service) {
  return Adopt(CreateServiceW(ServiceHandle(manager), Wide(config.name), Wide(config.displayName), SERVICE_ALL_ACCESS,
                              SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, Wide(config.imagePath),
                              Wide(config.loadOrderGroup), nullptr, nullptr, nullptr, nullptr),
               service);
}

Error QueryDriverService(Handle service, ServiceStatus& status) {
  SERVICE_STATUS_PROCESS answer{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(ServiceHandle(service), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&answer),
                            sizeof(answer), &needed)) {
    return Failure();
  }
  status = {static_cast<ServiceState>(answer.dwCurrentState), answer.dwWaitHint};
  return kOk;
}

Error StartDriverService(Handle service) { return Check(StartServiceW(ServiceHandle(service), 0, nullptr)); }

Error StopDriverService(Handle service) {
  SERVICE_STATUS status{};
  return Check(ControlService(ServiceHandle(service), SERVICE_CONTROL_STOP, &status));
}

Error DeleteDriverService(Handle service) { return Check(DeleteService(ServiceHandle(service))); }

}  // namespace sys
