// The service control manager.
#include "Adapters.h"
#include "SystemServices.h"

namespace host {

namespace {

// The simulator's handles have no rights of their own, so they are given only to a caller that asks for all.
template <class Opener>
SC_HANDLE Open(bool allAccess, bool validArguments, Opener open) {
  sys::Service service;
  sys::Error error = ERROR_ACCESS_DENIED;
  if (allAccess) error = validArguments ? open(service) : ERROR_INVALID_PARAMETER;
  return Succeeds(error) ? static_cast<SC_HANDLE>(service.Release()) : nullptr;
}

SC_HANDLE WINAPI SimulatedOpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) {
  return Open(access == SC_MANAGER_ALL_ACCESS, machine == nullptr && database == nullptr, sys::OpenServiceManager);
}

SC_HANDLE WINAPI SimulatedOpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  return Open(access == SERVICE_ALL_ACCESS, name != nullptr,
              [&](sys::Service& service) { return sys::OpenDriverService(manager, Text(name), service); });
}

SC_HANDLE WINAPI SimulatedCreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD type,
                                         DWORD start, DWORD errorControl, LPCWSTR imagePath, LPCWSTR group, LPDWORD tag,
                                         LPCWSTR dependencies, LPCWSTR account, LPCWSTR password) {
  const bool isDriverOnDemand = type == SERVICE_KERNEL_DRIVER && start == SERVICE_DEMAND_START &&
                                errorControl == SERVICE_ERROR_NORMAL && tag == nullptr && dependencies == nullptr &&
                                account == nullptr && password == nullptr;
  const sys::DriverServiceConfig config{Text(name), Text(displayName), Text(group), Text(imagePath)};
  return Open(access == SERVICE_ALL_ACCESS, isDriverOnDemand,
              [&](sys::Service& service) { return sys::CreateDriverService(manager, config, service); });
}

BOOL WINAPI SimulatedQueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size,
                                          LPDWORD needed) {
  if (level != SC_STATUS_PROCESS_INFO) return Succeeds(ERROR_INVALID_LEVEL);
  *needed = sizeof(SERVICE_STATUS_PROCESS);
  if (size < *needed) return Succeeds(ERROR_INSUFFICIENT_BUFFER);

  sys::ServiceStatus status;
  if (!Succeeds(sys::QueryDriverService(service, status))) return FALSE;
  *reinterpret_cast<SERVICE_STATUS_PROCESS*>(buffer) = {.dwServiceType = SERVICE_KERNEL_DRIVER,
                                                        .dwCurrentState = static_cast<DWORD>(status.state),
                                                        .dwWaitHint = status.waitHintMs};
  return TRUE;
}

BOOL WINAPI SimulatedStartServiceW(SC_HANDLE service, DWORD argumentCount, LPCWSTR*) {
  return Succeeds(argumentCount == 0 ? sys::StartDriverService(service) : ERROR_INVALID_PARAMETER);
}

BOOL WINAPI SimulatedControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  if (status == nullptr) return Succeeds(ERROR_INVALID_PARAMETER);
  if (control != SERVICE_CONTROL_STOP) return Succeeds(ERROR_INVALID_SERVICE_CONTROL);
  if (!Succeeds(sys::StopDriverService(service))) return FALSE;
  *status = {.dwServiceType = SERVICE_KERNEL_DRIVER, .dwCurrentState = SERVICE_STOPPED};
  return TRUE;
}

BOOL WINAPI SimulatedDeleteService(SC_HANDLE service) { return Succeeds(sys::DeleteDriverService(service)); }

BOOL WINAPI SimulatedCloseServiceHandle(SC_HANDLE service) { return Succeeds(sys::CloseService(service)); }

}  // namespace

Adapters ServiceAdapters() {
  return {ADAPTER(OpenSCManagerW), ADAPTER(OpenServiceW),   ADAPTER(CreateServiceW), ADAPTER(QueryServiceStatusEx),
          ADAPTER(StartServiceW),  ADAPTER(ControlService), ADAPTER(DeleteService),  ADAPTER(CloseServiceHandle)};
}

}  // namespace host
