/*
 * Opens outside files and reads them whole within a bound. OpenInputFile turns away what is not a
 * regular file, and ReadInputFile measures the resulting stream before it reads it in chunks.
 * Failures of the stream come back as values, with the system's reason where there is one.
 */
#include "InputFile.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "SystemFiles.h"

namespace fs = std::filesystem;

bool IsSymbolicLink(const fs::path& path) { return fs::exists(fs::symlink_status(path)) && sys::IsSymbolicLink(path); }

// status follows links, so a link to a directory passes the first test and needs the second.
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
  // A stream that was never opened still tests as good, so the failure has to be set by hand.
  refused.setstate(std::ios::failbit);
  return refused;
}

std::optional<uint64_t> InputFileSize(std::istream& file) {
  if (!file.seekg(0, std::ios::end)) return std::nullopt;
  const std::streamoff end = file.tellg();
  // Without the return to the start, the caller's first read would find the end of the file.
  if (end < 0 || !file.seekg(0, std::ios::beg)) return std::nullopt;
  return static_cast<uint64_t>(end);
}

// What one read of the stream takes, on the stack.
constexpr size_t kChunkBytes = 64 * 1024;

namespace {

InputFileRead TooLarge(uint64_t size) { return {.outcome = InputFileRead::Outcome::kTooLarge, .size = size}; }

// A stream says only that it failed; the C library says why.
InputFileRead Unreadable(int error) { return {.outcome = InputFileRead::Outcome::kUnreadable, .error = error}; }

}  // namespace

InputFileRead ReadInputFile(std::istream& file, uint64_t maxBytes) {
  errno = 0;
  const std::optional<uint64_t> size = InputFileSize(file);
  if (!size) return Unreadable(errno);
  if (*size > maxBytes) return TooLarge(*size);
  InputFileRead read;
  read.bytes.reserve(*size);
  std::array<char, kChunkBytes> chunk;
  while (file) {
    // One byte more than the bound tells a file that has grown past it.
    const uint64_t wanted = std::min<uint64_t>(chunk.size(), maxBytes - read.bytes.size() + 1);
    errno = 0;
    file.read(chunk.data(), static_cast<std::streamsize>(wanted));
    // Only bad means an error: the last, short read sets eof and fail, and its bytes must still be
    // appended.
    if (file.bad()) return Unreadable(errno);
    const auto got = static_cast<size_t>(file.gcount());
    // `bytes` never exceeds the bound, so the subtraction cannot wrap. With a bound of 10 and 10
    // bytes held, one more byte gives TooLarge(11).
    if (got > maxBytes - read.bytes.size()) return TooLarge(read.bytes.size() + got);
    read.bytes.append(chunk.data(), got);
  }
  return read;
}
