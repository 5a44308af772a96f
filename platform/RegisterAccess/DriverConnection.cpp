// Opening and closing the driver's device, and the count of its users that all processes share.

#include <atomic>
#include <utility>

#include "ProcessState.h"
#include "RegisterDriver.h"
#include "Registers.h"
#include "SharedUseCount.h"
#include "SystemClock.h"

namespace register_access {
namespace {

constexpr auto kSectionName = uR"(Global\WVXDAPISharedMemory)";
constexpr auto kDevicePath = uR"(\\.\WVX-Driver)";

constexpr int kOpenAttempts = 3;
constexpr uint32_t kOpenRetryMs = 1000;

constexpr BitField kHypervisorPresent = {31, 31};

struct DriverConnection {
  // Owned. Atomic, because requests read it without the library's mutex, which guards the rest.
  std::atomic<sys::Handle> device{nullptr};
  SharedUseCount ReferenceCount;
  sys::Device installFile;
};

bool OpenSection(SharedUseCount& count) {
  const SharedUseCount::Failure failure = count.Open(kSectionName, sys::SectionSecurity::AllUsers);
  if (failure.step == SharedUseCount::Step::Create) {
    TRACE(g_Trace, TRACE_ERROR, "OSHWAPIInitialize: CreateFileMapping failed %u\n", failure.error);
  } else if (failure.step == SharedUseCount::Step::Map) {
    TRACE(g_Trace, TRACE_ERROR, "OSHWAPIInitialize: MapViewOfFile failed %u\n", failure.error);
  }
  return count.IsOpen();
}

bool LoadDriver(const SharedUseCount& count, DriverRegistration& registration, sys::Device& installFile) {
  if (checkDriverAutoLoaded()) {
    TRACE(g_Trace, TRACE_INFO, "Driver is auto loaded");
    return true;
  }
  TRACE(g_Trace, TRACE_INFO, "OSHWAPIInitialize: Driver is not auto loaded");
  if (const uint32_t users = count.Value()) {
    TRACE(g_Trace, TRACE_INFO,
          "OSHWAPIInitialize: Another process has driver open (RefCount=%d), skipping register/start\n",
          static_cast<int>(users));
    return true;
  }
  if (!RegisterDriver(registration)) {
    TRACE(g_Trace, TRACE_ERROR, "OSHWAPIInitialize: RegisterDriver failed");
    return false;
  }
  if (!StartDriver(registration, installFile)) {
    TRACE(g_Trace, TRACE_ERROR, "OSHWAPIInitialize: StartDriver failed");
    return false;
  }
  return true;
}

bool OpenDeviceWithRetries(sys::Device& device) {
  for (int attempt = 1;; ++attempt) {
    const sys::Error error = sys::OpenDevice(kDevicePath, sys::Sharing::None, device);
    if (error == sys::kOk) return true;
    if (error == sys::kErrorDisabledByPolicy) {
      TRACE(g_Trace, TRACE_ERROR, "Driver does not support non-corvane platforms");
      return false;
    }
    if (attempt == kOpenAttempts) {
      TRACE(g_Trace, TRACE_ERROR, "OSHWAPIInitialize: CreateFile failed after %d retries (err=%d)\n", kOpenAttempts,
            static_cast<int>(error));
      return false;
    }
    TRACE(g_Trace, TRACE_WARN, "OSHWAPIInitialize: CreateFile failed (err=%d), retry %d/%d\n", static_cast<int>(error),
          attempt, kOpenAttempts);
    sys::Sleep(kOpenRetryMs);
  }
}

void TraceHypervisor() {
  CpuidRegisters features;
  const Status_t status = ReadCpuidLeaf(0, kLeafFeatures, 0, features);
  if (status == STATUS_SUCCESS) {
    TRACE(g_Trace, TRACE_INFO, "\nHyperV is enabled %u\n", kHypervisorPresent.Of(features.ecx));
  } else {
    TRACE(g_Trace, TRACE_WARN, "OSHWAPIInitialize: getHyperVStatus failed err=%d, defaulting to false",
          static_cast<int>(status));
  }
}

}  // namespace

Status_t OSHWAPIInitialize() {
  // Everything stays local until the device is open, so that a failure leaves nothing behind.
  SharedUseCount count;
  DriverRegistration registration;
  sys::Device installFile;
  sys::Device device;
  if (!OpenSection(count) || !LoadDriver(count, registration, installFile) || !OpenDeviceWithRetries(device)) {
    return STATUS_FAILURE;
  }
  const uint32_t users = count.Increment();
  TRACE(g_Trace, TRACE_INFO, "\n SharedMemory->ReferenceCount = %d", static_cast<int>(users));
  registration.manager = {};

  auto& connection = ProcessWide<DriverConnection>();
  connection.ReferenceCount = std::move(count);
  connection.installFile = std::move(installFile);
  connection.device = device.Release();
  TraceHypervisor();
  return STATUS_SUCCESS;
}

Status_t OSHWAPITerminate() {
  auto& connection = ProcessWide<DriverConnection>();
  const sys::Handle device = connection.device.exchange(nullptr);
  if (device == nullptr) {
    TRACE(g_Trace, TRACE_ERROR, "OSHWAPITerminate: HWAPI not initialized");
    return STATUS_INVALID_PARAMETER;
  }
  sys::CloseDevice(device);
  const uint32_t users = connection.ReferenceCount.Decrement();
  TRACE(g_Trace, TRACE_INFO, "\n SharedMemory->ReferenceCount = %d", static_cast<int>(users));
  unlockInstallFile(connection.installFile);
  connection.ReferenceCount.Close();
  return STATUS_SUCCESS;
}

sys::Handle DeviceHandle() { return ProcessWide<DriverConnection>().device; }

}  // namespace register_access
