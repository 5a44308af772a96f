// Bit fields of registers, and little-endian fields of the bytes that drivers and firmware hand back.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "wire structures are sent as they lie in memory");

constexpr uint64_t Bit(unsigned position) { return uint64_t{1} << position; }

// The lowest `count` bits; all of them from 64 on.
constexpr uint64_t LowBits(unsigned count) { return count >= 64 ? ~uint64_t{0} : Bit(count) - 1; }

// Bits `low` to `high` of a register, at most 32 of them.
struct BitField {
  unsigned low;
  unsigned high;

  [[nodiscard]] constexpr uint32_t Of(uint64_t value) const {
    return static_cast<uint32_t>((value >> low) & LowBits(high - low + 1));
  }
};

// A wire structure as the bytes of a request or an answer.
template <class T>
std::span<uint8_t> BytesOf(T& object) {
  static_assert(std::is_trivially_copyable_v<T>);
  return {reinterpret_cast<uint8_t*>(&object), sizeof(T)};
}

// Reads fields of an answer without ever leaving it.
class ByteView {
 public:
  ByteView() = default;
  explicit ByteView(std::span<const uint8_t> bytes) : m_Bytes(bytes) {}
  // What a driver delivered: it may claim more than the buffer holds.
  ByteView(std::span<const uint8_t> buffer, size_t returned)
      : m_Bytes(returned < buffer.size() ? buffer.first(returned) : buffer) {}

  [[nodiscard]] size_t Size() const { return m_Bytes.size(); }

  // An integer or a wire structure; nothing when it does not lie wholly inside.
  template <class T>
  [[nodiscard]] std::optional<T> Read(size_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>);
    if (offset > m_Bytes.size() || m_Bytes.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, m_Bytes.data() + offset, sizeof(T));
    return value;
  }

 private:
  std::span<const uint8_t> m_Bytes;
};
