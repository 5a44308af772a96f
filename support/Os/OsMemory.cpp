#include "OsMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
// Anything larger is a negative number that went through an unsigned type.
constexpr uint64_t kMaxSize = std::numeric_limits<int64_t>::max();
}  // namespace

Status_t osMemSet(void* destination, uint64_t destinationSize, uint8_t value, uint64_t count) {
  if (destination == nullptr) return STATUS_NULL_POINTER;
  if (destinationSize > kMaxSize) return STATUS_INVALID_PARAMETER;
  std::memset(destination, value, std::min(count, destinationSize));
  return count <= destinationSize ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

Status_t osMemCpy(void* destination, uint64_t destinationSize, const void* source, uint64_t count) {
  if (destinationSize > kMaxSize) return STATUS_INVALID_PARAMETER;
  if (count == 0) return STATUS_SUCCESS;
  if (destination == nullptr) return STATUS_NULL_POINTER;
  if (source != nullptr && count <= destinationSize) {
    std::memmove(destination, source, count);
    return STATUS_SUCCESS;
  }
  std::memset(destination, 0, destinationSize);
  return source == nullptr ? STATUS_NULL_POINTER : STATUS_INVALID_PARAMETER;
}

char* osStrNCpy(char* destination, const char* source, uint32_t count) {
  if (destination == nullptr || source == nullptr) return destination;
  uint32_t length = 0;
  while (length < count && source[length] != '\0') ++length;
  std::memmove(destination, source, length);
  destination[length] = '\0';
  return destination;
}

size_t osStrLen(const char* text) { return std::strlen(text); }

int osStrCmp(const char* left, const char* right) { return std::strcmp(left, right); }

int osStrNCmp(const char* left, const char* right, size_t count) { return std::strncmp(left, right, count); }

const char* osStrChr(const char* text, int character) { return std::strchr(text, character); }

int32_t osAtoi(const char* text) {
  // Saturating is what Windows' C library does, where a long has 32 bits.
  using Limits = std::numeric_limits<int32_t>;
  return static_cast<int32_t>(std::clamp<long long>(std::strtoll(text, nullptr, 10), Limits::min(), Limits::max()));
}

int osVsnprintf(char* buffer, uint32_t bufferSize, const char* format, va_list arguments) {
  if (buffer == nullptr || bufferSize == 0) return -1;
  buffer[0] = '\0';
  if (format == nullptr) return -1;
  const int length = std::vsnprintf(buffer, bufferSize, format, arguments);
  buffer[bufferSize - 1] = '\0';
  return length >= 0 && static_cast<uint32_t>(length) < bufferSize ? length : -1;
}

int osPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vprintf(format, arguments);
  va_end(arguments);
  return length;
}

void* osAlloc(size_t size) { return std::calloc(1, size); }

void osFree(void* block) { std::free(block); }

std::FILE* osFileOpen(const char* path, const char* mode) {
  return path != nullptr && mode != nullptr ? std::fopen(path, mode) : nullptr;
}
