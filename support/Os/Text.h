// Text conversions that give the same result whatever locale the host process has set. Safe on any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

inline bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// What the C locale calls white space.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// printf's "%f": six decimals, no exponent.
std::string FormatFixed(double value);

// Lower-case digits, without prefix or leading zeros.
std::string FormatHex(uint64_t value);

// Nothing when the text holds an unpaired surrogate.
std::optional<std::string> ToUtf8(std::u16string_view text);

// Each byte becomes one character.
std::u16string Widen(std::string_view text);

// The module carries paths as UTF-8. On Windows these throw for a text or a name that is not valid Unicode.
std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);

// Fills a fixed text field of a record, cutting what does not fit before the terminating zero.
template <size_t Size>
void CopyToField(char (&field)[Size], std::string_view text) {
  const size_t length = std::min(text.size(), Size - 1);
  std::copy_n(text.data(), length, field);
  field[length] = '\0';
}
