// Handing a text back through a host's buffer.
#pragma once

#include <cstdint>
#include <string_view>

#include "OvrInterfaces.h"

namespace Ovr {

inline uint32_t SizeWithZero(std::string_view text) { return static_cast<uint32_t>(text.size() + 1); }

// Changes `capacity` only when it is too small.
inline uint32_t CopyToBuffer(std::string_view text, char* buffer, uint32_t& capacity) {
  if (capacity <= text.size()) {
    capacity = SizeWithZero(text);
    return kBufferTooSmall;
  }
  buffer[text.copy(buffer, text.size())] = '\0';
  return kBufferFilled;
}

}  // namespace Ovr
