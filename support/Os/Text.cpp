#include "Text.h"

#include <array>
#include <charconv>
#include <limits>

namespace {

constexpr char32_t kHighSurrogates = 0xD800;
constexpr char32_t kLowSurrogates = 0xDC00;
constexpr char32_t kSurrogatesEnd = 0xE000;
constexpr char32_t kSupplementaryPlanes = 0x10000;
constexpr int kSurrogateBits = 10;

void AppendUtf8(std::string& text, char32_t point) {
  constexpr std::array<char32_t, 4> kLeadBits = {0x00, 0xC0, 0xE0, 0xF0};
  const int trailing = point < 0x80 ? 0 : point < 0x800 ? 1 : point < kSupplementaryPlanes ? 2 : 3;
  text += static_cast<char>(kLeadBits[trailing] | (point >> (6 * trailing)));
  for (int i = trailing - 1; i >= 0; --i) text += static_cast<char>(0x80 | ((point >> (6 * i)) & 0x3F));
}

}  // namespace

std::string FormatFixed(double value) {
  constexpr int kDecimals = 6;
  // The largest double's digits, a sign, the point and the decimals.
  std::array<char, std::numeric_limits<double>::max_exponent10 + 3 + kDecimals> text;
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, kDecimals);
  return {text.data(), result.ptr};
}

std::string FormatHex(uint64_t value) {
  std::array<char, 2 * sizeof(value)> text;
  return {text.data(), std::to_chars(text.data(), text.data() + text.size(), value, 16).ptr};
}

std::optional<std::string> ToUtf8(std::u16string_view text) {
  std::string converted;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t point = text[i];
    if (point >= kHighSurrogates && point < kSurrogatesEnd) {
      const char32_t low = ++i < text.size() ? text[i] : 0;
      if (point >= kLowSurrogates || low < kLowSurrogates || low >= kSurrogatesEnd) return std::nullopt;
      point = kSupplementaryPlanes + ((point - kHighSurrogates) << kSurrogateBits) + (low - kLowSurrogates);
    }
    AppendUtf8(converted, point);
  }
  return converted;
}

std::u16string Widen(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (const char byte : text) wide += static_cast<unsigned char>(byte);
  return wide;
}

std::filesystem::path PathFromUtf8(std::string_view text) { return {std::u8string(text.begin(), text.end())}; }

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}
