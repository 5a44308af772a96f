// Numbers in decoder files and raw values. They are read as the C library would on Windows (leading white space and a
// sign are allowed, what follows the digits is ignored), but whatever the locale and the width of `long`.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

template <class T>
struct ParsedNumber {
  T value = 0;  // 0 after an error
  std::errc error = {};

  explicit operator bool() const { return error == std::errc{}; }

  // Raises what the standard conversion named `conversion` would.
  T ValueOrThrow(const char* conversion) const {
    if (error == std::errc::result_out_of_range) {
      throw std::out_of_range(std::string(conversion) + " argument out of range");
    }
    if (!*this) throw std::invalid_argument(std::string("invalid ") + conversion + " argument");
    return value;
  }
};

ParsedNumber<int32_t> ReadDecimal(std::string_view text);

// With or without "0x".
ParsedNumber<uint32_t> ReadHex32(std::string_view text);
ParsedNumber<uint64_t> ReadHex64(std::string_view text);
