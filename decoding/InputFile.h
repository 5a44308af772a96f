// The files and folders that telemetry takes from outside. Safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "SystemTypes.h"

// These two raise std::filesystem::filesystem_error when the query fails for another reason than a missing path.
bool IsSymbolicLink(const std::filesystem::path& path);
// An existing directory that is not itself a symbolic link.
bool IsRealDirectory(const std::filesystem::path& path);

// A failed stream for anything but a regular file: a pipe or a device could block, or never end. `error`, when given,
// says why the stream failed, or kOk.
std::ifstream OpenInputFile(const std::filesystem::path& path, sys::Error* error = nullptr);

// The size of an opened file, told by the stream itself, which it leaves at the start. Nothing when it cannot tell.
std::optional<uint64_t> InputFileSize(std::istream& file);

// What reading an opened file gave.
struct InputFileRead {
  enum class Outcome : uint8_t {
    kRead,        // `bytes` holds the whole file
    kTooLarge,    // `size` is the size measured, or what was read when the file grew: a figure above the bound
    kUnreadable,  // the file could not be measured or read; `error` is the C library's error number, or 0
  };
  Outcome outcome = Outcome::kRead;
  std::string bytes;
  uint64_t size = 0;
  int error = 0;
};

// The whole of an opened file, as long as it is no longer than `maxBytes`: a file that is longer when it is measured is
// not read at all, and one that grows while it is read is not read further than that.
InputFileRead ReadInputFile(std::istream& file, uint64_t maxBytes);
