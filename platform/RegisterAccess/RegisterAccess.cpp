#include "RegisterAccess.h"

#include <mutex>

#include "OsMemory.h"
#include "ProcessState.h"
#include "RegisterDriver.h"
#include "SystemFirmware.h"

using namespace register_access;

namespace {

// Like 0, this stands for a register or a window that the platform does not have.
constexpr uint32_t kNotPresent = 0xFFFF;

struct RegisterAccessLibrary {
  std::mutex mutex;  // held for a whole bring-up or tear-down
  uint32_t useCount = 0;
};

bool NamesAnMsr(const RegisterAccessBlock& block) {
  return block.words[kMsrNumber] != 0 && block.words[kMsrNumber] != kNotPresent;
}

}  // namespace

Status_t HWAPIInitialize() {
  auto& library = ProcessWide<RegisterAccessLibrary>();
  const auto lock = LockUnlessOrphaned(library.mutex);
  if (!lock) return STATUS_FAILURE;
  if (library.useCount == 0) g_Trace.Register("WVXLIB");
  TRACE(g_Trace, TRACE_ENTRY, "");
  const Status_t status = library.useCount == 0 ? CatchNoMemory(OSHWAPIInitialize) : STATUS_SUCCESS;
  if (status == STATUS_SUCCESS) ++library.useCount;
  TRACE(g_Trace, TRACE_EXIT, "HWAPIInitialize %s", status == STATUS_SUCCESS ? "Success" : "Failure");
  if (library.useCount == 0) g_Trace.Unregister();
  return status;
}

Status_t HWAPITerminate() {
  TRACE_SCOPE(trace, g_Trace);
  auto& library = ProcessWide<RegisterAccessLibrary>();
  const auto lock = LockUnlessOrphaned(library.mutex);
  if (!lock || library.useCount == 0) return trace.Exit(STATUS_FAILURE);
  if (--library.useCount != 0) return trace.Exit(STATUS_SUCCESS);
  const Status_t status = trace.Exit(OSHWAPITerminate());
  g_Trace.Unregister();
  return status;
}

Status_t ReadCPUID(uint32_t processor, RegisterAccessBlock* block) {
  TRACE_SCOPE(trace, g_Trace);
  if (block == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  TRACE(g_Trace, TRACE_PARAM, "ReadCPUID: cpu = %ueax = %uecx =  %u", processor, block->words[kCpuidEax],
        block->words[kCpuidEcx]);
  return trace.Exit(OSReadCPUID(processor, block));
}

Status_t ReadMSR(RegisterAccessBlock* block) {
  TRACE_SCOPE(trace, g_Trace);
  if (block == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  TRACE(g_Trace, TRACE_PARAM, "ReadMSR: cpu = %u , msr =  %u", block->words[kMsrProcessor], block->words[kMsrNumber]);
  return trace.Exit(NamesAnMsr(*block) ? OSReadMSR(block) : STATUS_INVALID_PARAMETER);
}

Status_t WriteMSR(RegisterAccessBlock* block) {
  TRACE_SCOPE(trace, g_Trace);
  if (block == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  const auto& words = block->words;
  TRACE(g_Trace, TRACE_PARAM, "WriteMSR:cpu = %u, msr = %u\n", words[kMsrProcessor], words[kMsrNumber]);
  TRACE(g_Trace, TRACE_PARAM, "WriteMSR:hiContent = %u, loContent = %u\n", words[kMsrHigh], words[kMsrLow]);
  return trace.Exit(NamesAnMsr(*block) ? OSWriteMSR(block) : STATUS_INVALID_PARAMETER);
}

Status_t CalcFreqNonTurbo(RegisterAccessBlock* block) {
  TRACE_SCOPE(trace, g_Trace);
  if (block == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  TRACE(g_Trace, TRACE_PARAM, "CalcFreqNonTurbo: cpu = %u, msr = %u, port = %u", block->words[kNonTurboProcessor],
        block->words[kNonTurboCounterMsr], block->words[kNonTurboTimerPort]);
  return trace.Exit(OSCalcNonTurbo(block));
}

Status_t ReadMMIOStored(uint64_t base, int32_t offset, void* destination, uint32_t count) {
  TRACE_SCOPE(trace, g_Trace);
  TRACE(g_Trace, TRACE_ENTRY, "BarAddress 0x%x Register Offset %d pDest %p  noOfBytes %d", static_cast<uint32_t>(base),
        offset, destination, static_cast<int>(count));
  if (destination == nullptr || count == 0) return trace.Fail(STATUS_INVALID_PARAMETER, "invalid input data");
  const OsBlock<uint8_t> buffer(static_cast<uint8_t*>(osAlloc(count)));
  if (!buffer) return trace.Fail(STATUS_NO_MEMORY, "\n os_malloc failed ");
  const Status_t status = PCIMMIOReadStored(base, offset, {buffer.get(), count});
  if (status != STATUS_SUCCESS) return trace.Fail(status, "\n PCIMMIOReadStored failed ");
  return trace.Exit(osMemCpy(destination, count, buffer.get(), count));
}

Status_t PCIMMIOReadStored(uint64_t base, int32_t offset, std::span<uint8_t> buffer) {
  TRACE_SCOPE(trace, g_Trace);
  if (buffer.data() == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  const auto wireOffset = static_cast<uint32_t>(offset);
  TRACE(g_Trace, TRACE_PARAM, "PCIMMIOReadStored:Bar address  = %lluRegisterOffset = %u size  = %u",
        static_cast<unsigned long long>(base), wireOffset, static_cast<uint32_t>(buffer.size()));
  if (wireOffset == kNotPresent || base == kNotPresent || base == 0) {
    TRACE(g_Trace, TRACE_ERROR, "PCIMMIOReadStored: Invalid register offset status = %u\n", STATUS_INVALID_PARAMETER);
    return trace.Exit(STATUS_INVALID_PARAMETER);
  }
  return trace.Exit(buffer.empty() ? STATUS_INVALID_PARAMETER : OSPCIMMIOReadStored(base, wireOffset, buffer));
}

Status_t GetACPITable(const char* signature, AcpiTableBlock** table) {
  TRACE_SCOPE(trace, g_Trace);
  if (signature == nullptr || table == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  TRACE(g_Trace, TRACE_PARAM, "GetACPITable: myTableName = %s", signature);
  return trace.Exit(OSGetACPITable(signature, table));
}

Status_t ReadPCIConfig(uint32_t address, uint32_t offset, std::span<uint8_t> buffer) {
  TRACE_SCOPE(trace, g_Trace);
  if (buffer.data() == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  TRACE(g_Trace, TRACE_PARAM, "ReadPCIConfig: address = 0x%x, offset = 0x%x, size = %zu", address, offset,
        buffer.size());
  return trace.Exit(sys::ReadPciConfiguration(address, offset, buffer) == sys::kOk ? STATUS_SUCCESS : STATUS_FAILURE);
}
