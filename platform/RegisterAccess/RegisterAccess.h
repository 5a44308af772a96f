// The one road to processor registers, through the register-access kernel driver, and to the firmware's tables.
//
// Any thread may call anything here. The register operations take no lock, so someone must hold a use of the library
// for as long as one of them runs; while the library is stopped they give STATUS_FAILURE.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "Status.h"

// In place of a logical processor: wherever the driver happens to run the request.
constexpr uint32_t kAnyProcessor = 2048;

// The caller zeroes it and fills in the request; the driver writes its answer over it. See Registers.h for shorthand.
struct RegisterAccessBlock {
  std::array<uint32_t, 5> words = {};
};
static_assert(sizeof(RegisterAccessBlock) == 20);

// What the words mean to each operation.
enum MsrWord : size_t { kMsrProcessor = 1, kMsrNumber, kMsrHigh, kMsrLow };
enum CpuidWord : size_t { kCpuidEax = 1, kCpuidEbx, kCpuidEcx, kCpuidEdx };
enum NonTurboWord : size_t {
  kNonTurboProcessor,
  kNonTurboCounterMsr,
  kNonTurboTimerPort,
  kNonTurboTimerTicks,
  kNonTurboCounterTicks,
};

// The head of a heap block in which the table follows, header included.
struct AcpiTableBlock {
  uint32_t size;

  [[nodiscard]] std::span<const uint8_t> Table() const { return {reinterpret_cast<const uint8_t*>(this + 1), size}; }
};

constexpr uint32_t PciAddress(uint32_t bus, uint32_t device, uint32_t function) {
  return (bus & 0xFF) | (device & 0x1F) << 8 | (function & 0x7) << 13;
}

// Counted. The first user opens the driver, registering and starting its service if need be; the last one closes it
// and leaves the service running.
Status_t HWAPIInitialize();
Status_t HWAPITerminate();

// The leaf goes in EAX and the subleaf in ECX.
Status_t ReadCPUID(uint32_t processor, RegisterAccessBlock* block);
Status_t ReadMSR(RegisterAccessBlock* block);
Status_t WriteMSR(RegisterAccessBlock* block);

// Lets a performance counter and the ACPI power-management timer run over one interval.
Status_t CalcFreqNonTurbo(RegisterAccessBlock* block);

// Physical memory. A base of 0 means that there is no such window, and gives STATUS_INVALID_PARAMETER.
Status_t ReadMMIOStored(uint64_t base, int32_t offset, void* destination, uint32_t count);
Status_t PCIMMIOReadStored(uint64_t base, int32_t offset, std::span<uint8_t> buffer);

// `signature` has four characters. The caller releases the block with osFree.
Status_t GetACPITable(const char* signature, AcpiTableBlock** table);

// Neither the driver nor Windows serves this space: the call then succeeds and leaves the buffer as it is.
Status_t ReadPCIConfig(uint32_t address, uint32_t offset, std::span<uint8_t> buffer);
