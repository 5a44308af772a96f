// What the firmware tells: ACPI tables, PCI configuration space, power information and its WMI classes.

#include <algorithm>

#include "State.h"
#include "SystemFirmware.h"
#include "SystemPower.h"

namespace sys {

using sim::Call;
using sim::Entry;

// Returns the table's full size even when `table` is too small, in which case nothing is copied; a
// caller can ask with an empty span first. 0 means failure.
uint32_t ReadFirmwareTable(uint32_t provider, uint32_t id, std::span<uint8_t> table) {
  constexpr uint32_t kAcpiProvider = 0x41435049;
  const Entry entry(Call::ReadFirmwareTable);
  if (entry.Error() != kOk) return 0;
  // The key is the identifier's bytes in memory order: on a little-endian machine 0x50434146 finds
  // "FACP".
  const auto found = entry->machine.acpiTables.find(std::string(reinterpret_cast<const char*>(&id), sizeof(id)));
  if (provider != kAcpiProvider || found == entry->machine.acpiTables.end()) {
    sim::Report(kErrorNotFound);
    return 0;
  }
  if (found->second.size() <= table.size()) std::ranges::copy(found->second, table.begin());
  return static_cast<uint32_t>(found->second.size());
}

Error ReadPciConfiguration(uint32_t address, uint32_t offset, std::span<uint8_t> data) {
  const Entry entry(Call::ReadPciConfiguration);
  if (entry.Error() != kOk) return entry.Error();
  for (uint8_t& byte : data) {
    const uint32_t inWord = offset % sizeof(uint32_t);
    // Words are stored by aligned offset. Offset 6 has `inWord` 2, so it takes the word at 4 and
    // shifts it by 16. A byte whose word is not listed keeps the caller's value.
    const auto word = entry->machine.pci.find({address, offset++ - inWord});
    if (word != entry->machine.pci.end()) byte = static_cast<uint8_t>(word->second >> (8 * inWord));
  }
  return kOk;
}

Error GetFirstProcessorPower(uint32_t bufferBytes, ProcessorPower& power) {
  constexpr size_t kRecordBytes = 24;
  constexpr Error kStatusBufferTooSmall = 0xC0000023;
  const Entry entry(Call::GetFirstProcessorPower);
  if (entry.Error() != kOk) return entry.Error();
  // The buffer must hold a record for every processor, though just one is handed back: 8
  // processors need 192 bytes.
  if (bufferBytes < kRecordBytes * entry->machine.processors.size()) return kStatusBufferTooSmall;
  power = entry->machine.power;
  return kOk;
}

WmiAnswer QueryFirstWmiObject(const std::u16string& wmiNamespace, const std::u16string& query) {
  constexpr Error kInvalidNamespace = 0x8004100E;
  constexpr Error kInvalidQuery = 0x80041017;
  const Entry entry(Call::QueryFirstWmiObject);
  // The step in the answer tells how far the query got before it failed.
  if (entry.Error() != kOk) return {WmiStep::Connect, entry.Error()};
  if (wmiNamespace != uR"(ROOT\WMI)") return {WmiStep::Connect, kInvalidNamespace};
  if (query != u"SELECT PerfStates FROM ProcessorStatus") return {WmiStep::Query, kInvalidQuery};
  return entry->machine.wmi;
}

}  // namespace sys
