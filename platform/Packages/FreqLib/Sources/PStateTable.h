// The processor's performance states, highest first, and the one that the first processor is in.
// The caller serialises these calls with all others of the frequency library.
#pragma once

#include <cstdint>
#include <span>

#include "Status.h"

struct PStateEntry {
  uint32_t frequencyMhz = 0;
  uint32_t flags = 0;    // 1 in every row of a table
  uint32_t percent = 0;  // of the first row's frequency

  bool operator==(const PStateEntry&) const = default;
};

// From WMI, whose failures are printed to standard output, or else from the registers. Rows that do not fit in `table`
// are left out. STATUS_NOT_SUPPORTED when the hardware chooses the states itself.
Status_t GetPStateTable(std::span<PStateEntry> table, uint32_t* count);

// `table` is what the last successful GetPStateTable filled; STATUS_NOT_SUPPORTED before there was one.
Status_t GetCurrentPStateIndex(uint32_t* index, std::span<const PStateEntry> table);

// STATUS_FAILURE when the current frequency matches no row.
Status_t MatchPStateIndex(uint32_t* index, std::span<const PStateEntry> rows);
