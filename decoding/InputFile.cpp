#include "InputFile.h"

#include <algorithm>
#include <array>

#include "SystemFiles.h"

namespace fs = std::filesystem;

bool IsSymbolicLink(const fs::path& path) { return fs::exists(fs::symlink_status(path)) && sys::IsSymbolicLink(path); }

bool IsRealDirectory(const fs::path& path) { return fs::is_directory(fs::status(path)) && !IsSymbolicLink(path); }

std::ifstream OpenInputFile(const fs::path& path, sys::Error* error) {
  sys::Error ignored = sys::kOk;
  sys::Error& result = error != nullptr ? *error : ignored;
  std::error_code status;
  const fs::file_type type = fs::status(path, status).type();
  if (type == fs::file_type::regular) return sys::OpenFileForReading(path, result);
  const bool isMissing = type == fs::file_type::not_found || type == fs::file_type::none;
  result = isMissing ? sys::kErrorFileNotFound : sys::kErrorAccessDenied;
  std::ifstream refused;
  refused.setstate(std::ios::failbit);
  return refused;
}

std::optional<uint64_t> InputFileSize(std::istream& file) {
  if (!file.seekg(0, std::ios::end)) return std::nullopt;
  const std::streamoff end = file.tellg();
  if (end < 0 || !file.seekg(0, std::ios::beg)) return std::nullopt;
  return static_cast<uint64_t>(end);
}

// What one read of the stream takes, on the stack.
constexpr size_t kChunkBytes = 64 * 1024;

std::optional<std::string> ReadInputFile(std::istream& file, uint64_t maxBytes, uint64_t* largerSize) {
  uint64_t ignored = 0;
  uint64_t& larger = largerSize != nullptr ? *largerSize : ignored;
  larger = 0;
  const std::optional<uint64_t> size = InputFileSize(file);
  if (!size) return std::nullopt;
  if (*size > maxBytes) {
    larger = *size;
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(*size);
  std::array<char, kChunkBytes> chunk;
  while (file) {
    // One byte more than the bound tells a file that has grown past it.
    const uint64_t wanted = std::min<uint64_t>(chunk.size(), maxBytes - bytes.size() + 1);
    file.read(chunk.data(), static_cast<std::streamsize>(wanted));
    const auto got = static_cast<size_t>(file.gcount());
    if (got > maxBytes - bytes.size()) {
      larger = bytes.size() + got;
      return std::nullopt;
    }
    bytes.append(chunk.data(), got);
  }
  if (file.bad()) return std::nullopt;
  return bytes;
}
