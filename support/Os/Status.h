// The outcome of an operation of the procedural libraries. Success is 1, not 0.
//
// Windows' headers define some of these names as macros, so no file includes both.
#pragma once

#include <cstdint>
#include <new>

using Status_t = uint32_t;

constexpr Status_t STATUS_SUCCESS = 1;
constexpr Status_t STATUS_INVALID_PARAMETER = 2;
constexpr Status_t STATUS_NO_MEMORY = 3;
constexpr Status_t STATUS_NULL_POINTER = 4;
constexpr Status_t STATUS_FAILURE = 5;
constexpr Status_t STATUS_NOT_SUPPORTED = 6;

// Runs an operation that allocates through the standard library, for a caller that expects a status and no exception.
template <class Operation>
Status_t CatchNoMemory(Operation&& operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
}
