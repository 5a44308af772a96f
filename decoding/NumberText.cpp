/*
 * Reads a number off the front of a text, decimal into a signed 32-bit value or hexadecimal into
 * an unsigned one of 32 or 64 bits. The sign is taken off first, std::from_chars reads the digits
 * as an unsigned magnitude, and the sign is applied last.
 */
#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "Text.h"

namespace {

// Takes white space and a sign off the front. True for a minus.
bool TakeSign(std::string_view& text) {
  // A text of nothing but white space gives npos here, which the minimum turns into the whole
  // length.
  text.remove_prefix(std::min(text.find_first_not_of(kWhiteSpace), text.size()));
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  return negative;
}

template <class T>
ParsedNumber<T> ReadDigits(std::string_view text, int base) {
  ParsedNumber<T> number;
  number.error = std::from_chars(text.data(), text.data() + text.size(), number.value, base).ec;
  return number;
}

template <class T>
ParsedNumber<T> ReadHex(std::string_view text) {
  const bool negative = TakeSign(text);
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  auto number = ReadDigits<T>(text, 16);
  // Unsigned negation wraps: "-1" gives 0xFFFFFFFF in 32 bits.
  if (negative) number.value = 0 - number.value;
  return number;
}

}  // namespace

ParsedNumber<int32_t> ReadDecimal(std::string_view text) {
  const bool negative = TakeSign(text);
  const auto magnitude = ReadDigits<uint32_t>(text, 10);
  // In 64 bits, the magnitude 2147483648 can still be negated into the lowest int32_t.
  const int64_t value = negative ? -int64_t{magnitude.value} : int64_t{magnitude.value};
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return {0, std::errc::result_out_of_range};
  }
  return {static_cast<int32_t>(value), magnitude.error};
}

ParsedNumber<uint32_t> ReadHex32(std::string_view text) { return ReadHex<uint32_t>(text); }

ParsedNumber<uint64_t> ReadHex64(std::string_view text) { return ReadHex<uint64_t>(text); }
