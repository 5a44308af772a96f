// The driver's five requests, and the firmware's tables.

#include <cstddef>
#include <cstring>
#include <new>

#include "Bits.h"
#include "OsMemory.h"
#include "RegisterDriver.h"
#include "SystemFirmware.h"
#include "SystemProcessors.h"

namespace register_access {
namespace {

constexpr uint32_t IOCTL_WVX_CPUID = 0x80240000;
constexpr uint32_t IOCTL_WVX_READ_MSR = 0x80240040;
constexpr uint32_t IOCTL_WVX_WRITE_MSR = 0x80244080;
constexpr uint32_t IOCTL_WVX_CALC_NON_TURBO = 0x8024009C;
constexpr uint32_t IOCTL_WVX_READ_MMIO = 0x8024017C;

constexpr uint32_t kAcpiProvider = 0x41435049;  // 'ACPI'

struct CpuidPacket {
  uint32_t reserved0 = 0;
  uint32_t processor = 0;
  std::array<uint32_t, 2> reserved1 = {};
  RegisterAccessBlock block;
  std::array<uint32_t, 5> reserved2 = {};
};
static_assert(sizeof(CpuidPacket) == 56 && offsetof(CpuidPacket, block) == 16);

// The bytes that are read follow it.
struct MmioHeader {
  uint32_t reserved = 0;
  uint32_t processor = kAnyProcessor;
  uint64_t base = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
};
static_assert(sizeof(MmioHeader) == 24);

struct Outcome {
  bool succeeded = false;
  int error = sys::kErrorInvalidHandle;
  long returned = 0;  // the messages print it as a long
};

// The answer replaces the request in `packet`. If it were shorter than the `needed` bytes, what is left of the request
// would pass for a register's value.
Outcome Send(uint32_t code, std::span<uint8_t> packet, size_t needed) {
  const sys::Handle device = DeviceHandle();
  if (device == nullptr) return {};
  uint32_t returned = 0;
  const sys::Error error = sys::ControlDevice(device, code, packet, packet, returned);
  return {error == sys::kOk && returned >= needed, static_cast<int>(error), static_cast<long>(returned)};
}

}  // namespace

Status_t OSReadCPUID(uint32_t processor, RegisterAccessBlock* block) {
  if (processor != kAnyProcessor && processor >= sys::ActiveProcessorCount(sys::kAllGroups)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (block == nullptr) return STATUS_NULL_POINTER;
  CpuidPacket packet = {.processor = processor, .block = *block};
  const Outcome outcome = Send(IOCTL_WVX_CPUID, BytesOf(packet), offsetof(CpuidPacket, reserved2));
  if (!outcome.succeeded) {
    TRACE(g_Trace, TRACE_ERROR, "ERROR in OSReadCPUID ret =  %dBytes Returned%ld", outcome.error, outcome.returned);
    return STATUS_FAILURE;
  }
  *block = packet.block;
  return STATUS_SUCCESS;
}

Status_t OSReadMSR(RegisterAccessBlock* block) {
  if (block == nullptr) return STATUS_INVALID_PARAMETER;
  const Outcome outcome = Send(IOCTL_WVX_READ_MSR, BytesOf(*block), sizeof(*block));
  if (outcome.succeeded) return STATUS_SUCCESS;
  TRACE(g_Trace, TRACE_ERROR, "ERROR in OSReadMSR ret =  %d Bytes Returned%ld", outcome.error, outcome.returned);
  return STATUS_FAILURE;
}

Status_t OSWriteMSR(RegisterAccessBlock* block) {
  if (block == nullptr) return STATUS_INVALID_PARAMETER;
  const Outcome outcome = Send(IOCTL_WVX_WRITE_MSR, BytesOf(*block), 0);
  if (outcome.succeeded) return STATUS_SUCCESS;
  TRACE(g_Trace, TRACE_ERROR, "ERROR in OSWriteMSR ret =  %d Bytes Returned%ld", outcome.error, outcome.returned);
  return STATUS_FAILURE;
}

Status_t OSCalcNonTurbo(RegisterAccessBlock* block) {
  if (block == nullptr) return STATUS_INVALID_PARAMETER;
  const Outcome outcome = Send(IOCTL_WVX_CALC_NON_TURBO, BytesOf(*block), sizeof(*block));
  if (outcome.succeeded) return STATUS_SUCCESS;
  TRACE(g_Trace, TRACE_ERROR, "ERROR in OSDriverCalcNonTurbo ret =  %dBytes Returned%ld\n", outcome.error,
        outcome.returned);
  return STATUS_FAILURE;
}

Status_t OSPCIMMIOReadStored(uint64_t base, uint32_t offset, std::span<uint8_t> buffer) {
  if (buffer.data() == nullptr) return STATUS_INVALID_PARAMETER;
  const size_t size = sizeof(MmioHeader) + buffer.size();
  const OsBlock<uint8_t> packet(static_cast<uint8_t*>(osAlloc(size)));
  if (!packet) {
    TRACE(g_Trace, TRACE_ERROR, "ERROR in OSPCIMMIOReadStored in os_malloc ");
    return STATUS_NO_MEMORY;
  }
  const MmioHeader header = {.base = base, .offset = offset, .count = static_cast<uint32_t>(buffer.size())};
  std::memcpy(packet.get(), &header, sizeof(header));
  const Outcome outcome = Send(IOCTL_WVX_READ_MMIO, {packet.get(), size}, size);
  if (!outcome.succeeded) {
    TRACE(g_Trace, TRACE_ERROR, "ERROR in OSPCIMMIOReadStored ret =  %dBytes Returned%ld", outcome.error,
          outcome.returned);
    return STATUS_FAILURE;
  }
  std::memcpy(buffer.data(), packet.get() + sizeof(header), buffer.size());
  return STATUS_SUCCESS;
}

Status_t OSGetACPITable(const char* signature, AcpiTableBlock** table) {
  uint32_t id = 0;
  if (osStrLen(signature) != sizeof(id)) {
    TRACE(g_Trace, TRACE_ERROR, " OSGetACPITable  ACPI table Name not correct Status = 0x%x", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  std::memcpy(&id, signature, sizeof(id));
  if (const uint32_t size = sys::ReadFirmwareTable(kAcpiProvider, id, {})) {
    OsBlock<uint8_t> block(static_cast<uint8_t*>(osAlloc(sizeof(AcpiTableBlock) + size)));
    if (!block) {
      TRACE(g_Trace, TRACE_ERROR, "Error in Memory allocation ");
      return STATUS_NO_MEMORY;
    }
    // A result above the size asks for a larger buffer: nothing was delivered.
    const uint32_t delivered = sys::ReadFirmwareTable(kAcpiProvider, id, {block.get() + sizeof(AcpiTableBlock), size});
    if (delivered != 0 && delivered <= size) {
      *table = new (block.release()) AcpiTableBlock{delivered};
      return STATUS_SUCCESS;
    }
  }
  TRACE(g_Trace, TRACE_ERROR, "Error in reading ACPI %s table", signature);
  return STATUS_FAILURE;
}

}  // namespace register_access
