// The operating-system layer under RegisterAccess.h: the driver's service, its device and its requests.
// For the register-access library only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "DebugTrace.h"
#include "RegisterAccess.h"
#include "SystemDevices.h"
#include "SystemServices.h"

namespace register_access {

inline constinit TraceModule g_Trace;

// DriverService.cpp. Called during a bring-up or a tear-down only.

// What RegisterDriver hands on to StartDriver.
struct DriverRegistration {
  sys::Service manager;
  std::u16string path;
};

// Whether the service runs; waits for one that is just starting.
bool checkDriverAutoLoaded();
bool RegisterDriver(DriverRegistration& registration);
// A process that starts the driver keeps its file open in `installFile`, so that nobody replaces it.
bool StartDriver(const DriverRegistration& registration, sys::Device& installFile);
void unlockInstallFile(sys::Device& installFile);

// DriverConnection.cpp. The caller of these two holds the library's mutex.

Status_t OSHWAPIInitialize();
Status_t OSHWAPITerminate();

// Null while the device is closed. Any thread.
sys::Handle DeviceHandle();

// DriverRequests.cpp. Any thread.

Status_t OSReadCPUID(uint32_t processor, RegisterAccessBlock* block);
Status_t OSReadMSR(RegisterAccessBlock* block);
Status_t OSWriteMSR(RegisterAccessBlock* block);
Status_t OSCalcNonTurbo(RegisterAccessBlock* block);
Status_t OSPCIMMIOReadStored(uint64_t base, uint32_t offset, std::span<uint8_t> buffer);
Status_t OSGetACPITable(const char* signature, AcpiTableBlock** table);

}  // namespace register_access
