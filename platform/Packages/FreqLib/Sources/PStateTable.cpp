/*
 * Builds a table of processor frequencies, each with its percentage of the top one, and finds the
 * row that matches the current frequency. The rows are parsed from the text of a WMI query; if
 * that yields none, they are computed from the clock and the ratios in model-specific registers. A
 * successful build stores its row count in g_RowCount, and GetCurrentPStateIndex uses it to cut
 * the caller's table to the filled rows, so it needs an earlier build. MatchPStateIndex does the
 * comparison itself and works on the rows it is given, without that shared count.
 */
#include "PStateTable.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "CPUUtility.h"
#include "OsMemory.h"
#include "Registers.h"
#include "SystemPower.h"

namespace {

constexpr uint32_t kRowFlags = 1;
constexpr uint32_t kHundredPercent = 100;

constexpr std::string_view kRowStart = "Flags = 1;";
constexpr std::string_view kFrequencyField = "Frequency = ";
constexpr std::string_view kPercentField = "PercentFrequency = ";

constexpr uint32_t kMsrPowerManagement = 0x1AA;
constexpr uint64_t kCoordinatedStates = Bit(0);
constexpr uint64_t kHardwareStatesOffered = Bit(6);
constexpr uint32_t kMsrHardwareStates = 0x770;
constexpr uint64_t kHardwareStatesEnabled = Bit(0);
constexpr uint32_t kMaxRegisterRows = 16;

constexpr uint32_t kPowerInformationBytes = 6144;
// The system may report a state's frequency this much too low.
constexpr uint64_t kReportingSlackMhz = 4;

// The rows of the last table built.
constinit uint32_t g_RowCount = 0;

void PrintWmiFailure(const sys::WmiAnswer& answer) {
  const unsigned long error = answer.error;
  switch (answer.failedStep) {
    case sys::WmiStep::InitializeCom:
      osPrintf("Failed to initialize COM library. Error code = 0x%lx\n", error);
      break;
    case sys::WmiStep::CreateLocator:
      osPrintf("Failed to create IWbemLocator object. Error code =  0x%lx", error);
      break;
    case sys::WmiStep::Connect:
      osPrintf("Could not connect. Error code =  0x%lx", error);
      break;
    case sys::WmiStep::SetProxyBlanket:
      osPrintf("Could not set proxy blanket. Error code =  0x%lx", error);
      break;
    case sys::WmiStep::Query:
      osPrintf("Query for Processor Status name failed. Error code = 0x%lx", error);
      break;
    case sys::WmiStep::None:
      break;
  }
}

// Moves `position` to the next such field and gives its number.
std::optional<uint32_t> ReadField(const std::string& text, std::string_view field, size_t& position) {
  position = text.find(field, position);
  if (position == std::string::npos || text.find(';', position) == std::string::npos) return std::nullopt;
  // `position` stays at the field's name instead of moving past the number, so the next search has
  // to be for a different text, as it is in ReadRow.
  return static_cast<uint32_t>(osAtoi(text.c_str() + position + field.size()));
}

std::optional<PStateEntry> ReadRow(const std::string& text, size_t& position) {
  // If no further row starts, `position` becomes npos, and the search in ReadField then fails from
  // there too. One test of `mhz` therefore covers both cases.
  position = text.find(kRowStart, position);
  const std::optional<uint32_t> mhz = ReadField(text, kFrequencyField, position);
  if (!mhz) return std::nullopt;
  // In a row without a frequency, that search has found the end of the other field's name.
  if (std::string_view(text).substr(0, position + kFrequencyField.size()).ends_with(kPercentField)) return std::nullopt;
  const std::optional<uint32_t> percent = ReadField(text, kPercentField, position);
  if (!percent) return std::nullopt;
  return PStateEntry{*mhz, kRowFlags, *percent};
}

Status_t QueryWmiPerfStates(std::span<PStateEntry> table, uint32_t& count) {
  const sys::WmiAnswer answer = sys::QueryFirstWmiObject(uR"(ROOT\WMI)", u"SELECT PerfStates FROM ProcessorStatus");
  if (answer.failedStep != sys::WmiStep::None) {
    PrintWmiFailure(answer);
    return STATUS_FAILURE;
  }
  size_t position = 0;
  // Stops at the first row that is not whole, or when the table is full. `count` is only
  // incremented here, so it must be 0 on entry, as GetPStateTable makes it.
  for (PStateEntry& entry : table) {
    const std::optional<PStateEntry> row = ReadRow(answer.text, position);
    if (!row) break;
    entry = *row;
    ++count;
  }
  return count != 0 ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

Status_t CheckSystemChoosesStates() {
  uint64_t management = 0;
  if (ReadMsrValue(0, kMsrPowerManagement, management) != STATUS_SUCCESS || (management & kCoordinatedStates) != 0) {
    return STATUS_NOT_SUPPORTED;
  }
  // When bit 6 is clear, the second register is not read at all, since a processor without
  // hardware-managed states need not have it.
  if ((management & kHardwareStatesOffered) == 0) return STATUS_SUCCESS;
  uint64_t hardwareStates = 0;
  const Status_t status = ReadMsrValue(0, kMsrHardwareStates, hardwareStates);
  // With the enable bit clear, the status of the read itself is returned, so a failed read does
  // not pass for success.
  return (hardwareStates & kHardwareStatesEnabled) != 0 ? STATUS_NOT_SUPPORTED : status;
}

// Even steps from the highest ratio down to the lowest, wide enough for 16 rows. Turbo is a row of its own above them,
// by convention 1 MHz higher.
Status_t ComputeRows(uint32_t clockMhz, uint32_t highest, uint32_t lowest, bool turbo, std::span<PStateEntry> table,
                     uint32_t& count) {
  // Refusing `highest` below `lowest` also keeps the unsigned subtractions that follow from
  // wrapping.
  if (clockMhz == 0 || highest == 0 || highest < lowest) return STATUS_FAILURE;
  const uint32_t turboRows = turbo ? 1 : 0;
  // For example, ratios 36 down to 8 with turbo give a step of 29 / 16 + 1 = 2 and 1 + 1 + 28 / 2
  // = 16 rows. At a clock of 100 MHz these are 3601, 3600, 3400 and so on down to 800.
  const uint32_t step = (highest - lowest + turboRows) / kMaxRegisterRows + 1;
  const uint32_t rows = turboRows + 1 + (highest - lowest) / step;
  if (rows == 1 || rows > kMaxRegisterRows) return STATUS_FAILURE;

  const uint32_t topMhz = highest * clockMhz + turboRows;
  count = std::min(rows, static_cast<uint32_t>(table.size()));
  for (uint32_t row = 0; row < count; ++row) {
    // Row 0 is set apart because with turbo `row - turboRows` would wrap below zero there. Without
    // turbo, both forms give the same value for it.
    const uint32_t mhz = row == 0 ? topMhz : (highest - (row - turboRows) * step) * clockMhz;
    const float percent = static_cast<float>(mhz) * kHundredPercent / static_cast<float>(topMhz);
    // The cast drops the fraction: below a turbo row of 3601, the row of 3600 is 99.97 percent and
    // is stored as 99.
    table[row] = {mhz, kRowFlags, static_cast<uint32_t>(percent)};
  }
  // Where there is room, a zeroed row follows the last one. It is not included in `count`.
  if (count < table.size()) table[count] = {};
  return STATUS_SUCCESS;
}

Status_t BuildFromRegisters(std::span<PStateEntry> table, uint32_t& count) {
  double clockMhz = 0;
  double timeStampCounterMhz = 0;
  uint32_t turbo = kTurboNotSupported;
  uint64_t platformInfo = 0;
  Status_t status = CheckSystemChoosesStates();
  if (status == STATUS_SUCCESS) status = GetBaseClkFreq(&clockMhz, &timeStampCounterMhz);
  if (status == STATUS_SUCCESS) status = IsTurboSupportEnabled(kAnyProcessor, &turbo);
  if (status == STATUS_SUCCESS) status = ReadMsrValue(0, kMsrPlatformInfo, platformInfo);
  if (status != STATUS_SUCCESS) return status;
  // Rounded up, so that a measured 99.8 MHz counts as 100 and a ratio of 36 gives 3600; plain
  // truncation would give 3564.
  return ComputeRows(static_cast<uint32_t>(std::ceil(clockMhz)), kMaxNonTurboRatio.Of(platformInfo),
                     kMinimumRatio.Of(platformInfo), turbo == kTurboEnabled, table, count);
}

// A row matches on equal frequency, on one that is 4 MHz too low (3596 for 3600), on its
// percentage of the system's maximum (80 percent of 3600 is 2880), or when the current frequency
// lies strictly between it and the next row. That last test relies on descending rows: 3500
// between 3600 and 3400 belongs to 3600. The last row has no lower neighbour and can match only in
// the first three ways.
bool Matches(std::span<const PStateEntry> rows, size_t i, const sys::ProcessorPower& power) {
  const uint64_t mhz = rows[i].frequencyMhz;
  const uint64_t current = power.currentMhz;
  return mhz == current || mhz == current + kReportingSlackMhz ||
         uint64_t{power.maximumMhz} * rows[i].percent / kHundredPercent == current ||
         (i + 1 < rows.size() && current < mhz && current > rows[i + 1].frequencyMhz);
}

}  // namespace

Status_t GetPStateTable(std::span<PStateEntry> table, uint32_t* count) {
  if (table.empty() || count == nullptr) return STATUS_NULL_POINTER;
  *count = 0;
  Status_t status = CatchNoMemory([&] { return QueryWmiPerfStates(table, *count); });
  // Any failure of the query, lack of memory included, leads to the registers, and the caller then
  // sees only their status.
  if (status != STATUS_SUCCESS) status = BuildFromRegisters(table, *count);
  // A failed build leaves the earlier count in place, so a table from the last success can still
  // be matched.
  if (status == STATUS_SUCCESS) g_RowCount = *count;
  return status;
}

Status_t GetCurrentPStateIndex(uint32_t* index, std::span<const PStateEntry> table) {
  if (g_RowCount == 0) return STATUS_NOT_SUPPORTED;
  if (index == nullptr || table.empty()) return STATUS_NULL_POINTER;
  // Leaves out the unused entries behind the filled rows, whose zeros are no states. The minimum
  // guards against a span shorter than the table that was built.
  return MatchPStateIndex(index, table.first(std::min<size_t>(g_RowCount, table.size())));
}

Status_t MatchPStateIndex(uint32_t* index, std::span<const PStateEntry> rows) {
  if (rows.empty()) return STATUS_NOT_SUPPORTED;
  if (index == nullptr) return STATUS_NULL_POINTER;
  sys::ProcessorPower power;
  if (sys::GetFirstProcessorPower(kPowerInformationBytes, power) != sys::kOk) return STATUS_FAILURE;
  // The first match wins, so where two rows would fit, the higher one is reported.
  for (uint32_t i = 0; i < rows.size(); ++i) {
    if (!Matches(rows, i, power)) continue;
    *index = i;
    return STATUS_SUCCESS;
  }
  return STATUS_FAILURE;
}
