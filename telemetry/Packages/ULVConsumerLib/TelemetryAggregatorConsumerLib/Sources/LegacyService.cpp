// The legacy driver's service, which its last counted user stops and removes.
#include <algorithm>

#include "SystemClock.h"
#include "TelemetryAggregatorConsumerLib.h"
#include "TelemetryDrivers.h"

namespace {

constexpr uint64_t kStopTimeoutMs = 30'000;
constexpr uint32_t kPollsPerWaitHint = 10;
constexpr uint32_t kShortestPollMs = 1'000;
constexpr uint32_t kLongestPollMs = 10'000;

bool QueryForStop(const TraceModule& trace, const sys::Service& service, sys::ServiceStatus& status) {
  const sys::Error error = sys::QueryDriverService(service.Get(), status);
  if (error != sys::kOk) {
    TRACE(trace, TRACE_ERROR, "\n StopDriver: QueryServiceStatusEx failed %d \n", static_cast<int>(error));
  }
  return error == sys::kOk;
}

// Someone else is stopping the service. Nothing when it comes out of that in another state than stopped.
std::optional<ULVStatus> AwaitPendingStop(const TraceModule& trace, const sys::Service& service,
                                          sys::ServiceStatus status, uint64_t startedAt) {
  while (status.state == sys::ServiceState::StopPending) {
    TRACE(trace, TRACE_INFO, "\n StopDriver: Service stop pending...\n");
    sys::Sleep(std::clamp(status.waitHintMs / kPollsPerWaitHint, kShortestPollMs, kLongestPollMs));
    if (!QueryForStop(trace, service, status)) return kULVFailure;
    if (status.state == sys::ServiceState::Stopped) {
      TRACE(trace, TRACE_INFO, "\n StopDriver: Service stopped.\n");
      return kULVSuccess;
    }
    if (sys::TickCount() - startedAt > kStopTimeoutMs) return kULVFailure;
  }
  return std::nullopt;
}

}  // namespace

bool TelemetryAggregatorConsumerLib::IsDriverAutoLoaded() const {
  sys::Service manager;
  if (const sys::Error error = sys::OpenServiceManager(manager)) {
    TRACE(m_Trace, TRACE_ERROR, "IsDriverAutoLoaded: OpenSCManager failed ERR:%d \n", static_cast<int>(error));
    return false;
  }
  sys::Service service;
  if (const sys::Error error = sys::OpenDriverService(manager.Get(), kLegacyService, service)) {
    TRACE(m_Trace, TRACE_ERROR, "IsDriverAutoLoaded: OpenService failed ERR:%d \n", static_cast<int>(error));
    return false;
  }
  sys::ServiceStatus status;
  if (const sys::Error error = sys::QueryDriverService(service.Get(), status)) {
    TRACE(m_Trace, TRACE_ERROR, "\n IsDriverAutoLoaded: QueryServiceStatusEx failed %d \n", static_cast<int>(error));
    return false;
  }
  if (status.state != sys::ServiceState::Running) return false;
  TRACE(m_Trace, TRACE_INFO, "\n IsDriverAutoLoaded : Service is running.\n");
  return true;
}

ULVStatus TelemetryAggregatorConsumerLib::StopDriver() {
  const uint64_t startedAt = sys::TickCount();
  m_ServiceManager = {};
  sys::Service service;
  sys::Error openError = sys::OpenServiceManager(m_ServiceManager);
  if (openError == sys::kOk) openError = sys::OpenDriverService(m_ServiceManager.Get(), kLegacyService, service);
  if (openError != sys::kOk) {
    TRACE(m_Trace, TRACE_ERROR, "\n StopDriver: OpenService failed %d \n", static_cast<int>(openError));
    return kULVFailure;
  }

  sys::ServiceStatus status;
  if (!QueryForStop(m_Trace, service, status)) return kULVFailure;
  if (status.state == sys::ServiceState::Stopped) {
    TRACE(m_Trace, TRACE_INFO, "\n StopDriver : Service is already stopped.\n");
    return kULVSuccess;
  }
  if (const auto outcome = AwaitPendingStop(m_Trace, service, status, startedAt)) return *outcome;

  if (const sys::Error error = sys::StopDriverService(service.Get())) {
    TRACE(m_Trace, TRACE_ERROR, "\n StopDriver: ControlService SERVICE_CONTROL_STOP failed %d \n",
          static_cast<int>(error));
    return kULVFailure;
  }
  if (!QueryForStop(m_Trace, service, status)) return kULVFailure;
  if (status.state == sys::ServiceState::Stopped) return kULVSuccess;
  TRACE(m_Trace, TRACE_ERROR, "\n StopDriver: Service has not stopped \n");
  return kULVFailure;
}

ULVStatus TelemetryAggregatorConsumerLib::RemoveDriver() {
  sys::Service manager = std::move(m_ServiceManager);
  if (const sys::Error error = manager ? sys::kOk : sys::OpenServiceManager(manager)) {
    TRACE(m_Trace, TRACE_ERROR, "\n RemoveDriver: OpenSCManager failed %d \n", static_cast<int>(error));
    return kULVFailure;
  }
  sys::Service service;
  if (const sys::Error error = sys::OpenDriverService(manager.Get(), kLegacyService, service)) {
    TRACE(m_Trace, TRACE_ERROR, "\n RemoveDriver: OpenService failed %d \n", static_cast<int>(error));
    return kULVFailure;
  }
  if (const sys::Error error = sys::DeleteDriverService(service.Get())) {
    TRACE(m_Trace, TRACE_ERROR, "\n RemoveDriver: DeleteService failed %d \n", static_cast<int>(error));
    return kULVFailure;
  }
  return kULVSuccess;
}
