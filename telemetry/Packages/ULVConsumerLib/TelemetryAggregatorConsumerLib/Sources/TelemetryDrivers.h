// How the two telemetry drivers are reached: their names, their control codes, and one request. For the consumer
// library only. The layouts of requests and answers stand beside the code that uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Bits.h"
#include "DebugTrace.h"
#include "SystemDevices.h"
#include "SystemRegistry.h"

// The current driver.
constexpr sys::Guid ULVDriverInterfaceGuid = {
    0x3DFB2563, 0x5C44, 0x4C59, {0x8D, 0x80, 0xBA, 0xEA, 0x7D, 0x06, 0xE6, 0xB8}};
constexpr uint32_t kIoctlDiscoverySize = 0x99984000;
constexpr uint32_t kIoctlDiscoveryTable = 0x99984004;
constexpr uint32_t kIoctlRawRead = 0x99984008;
constexpr uint32_t kIoctlSamplerDiscoverySize = 0x99984088;
constexpr uint32_t kIoctlSamplerDiscoveryTable = 0x9998408C;
constexpr uint32_t kIoctlSamplerPeriodic = 0x99984186;

// The legacy driver.
constexpr const char16_t* kLegacyDevice = uR"(\\.\CorvaneJHRX)";
constexpr const char16_t* kLegacyService = u"CorvaneJHRX";
constexpr const char16_t* kLegacySection = uR"(Global\JHRXABSTRACTIONAPISharedMemory)";
constexpr uint32_t kIoctlLegacyDiscoveryTable = 0x80280048;
constexpr uint32_t kIoctlLegacyRawRead = 0x80280050;
constexpr uint32_t kIoctlLegacySamplerMetaData = 0x80280058;
constexpr uint32_t kIoctlLegacySamplerStart = 0x80280060;
constexpr uint32_t kIoctlLegacySamplerData = 0x80280068;
constexpr uint32_t kIoctlLegacySamplerStop = 0x80280070;

constexpr size_t kWordBytes = sizeof(uint64_t);
// Drivers give the sizes of regions in units of this.
constexpr uint32_t kRegionUnitBytes = sizeof(uint32_t);
constexpr size_t kMaxAnswerBytes = 0x1000000;

// Both are empty after a failure, which they trace.
sys::Device OpenLegacyDevice(const TraceModule& trace);
sys::Device OpenDeviceInterface(const TraceModule& trace, const std::u16string& path,
                                sys::Sharing sharing = sys::Sharing::None);

// A zeroed buffer of a size that a driver has named. False above kMaxAnswerBytes, and when memory is short.
[[nodiscard]] bool AllocateAnswer(std::vector<uint8_t>& buffer, size_t size);

struct DriverAnswer {
  sys::Error error = sys::kOk;
  uint32_t returned = 0;  // what the driver claims
  ByteView bytes;         // what it can have delivered, in the request's output buffer
};

DriverAnswer SendRequest(const sys::Device& device, uint32_t code, std::span<const uint8_t> input,
                         std::span<uint8_t> output);

// An answer that does not fill `output` is a failure.
sys::Error RequestWholeAnswer(const sys::Device& device, uint32_t code, std::span<const uint8_t> input,
                              std::span<uint8_t> output);

// For a failed request of any discovery table, the samplers' included.
void TraceTableFailure(const TraceModule& trace, sys::Error error);
