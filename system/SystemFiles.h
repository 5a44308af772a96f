// Files: what the standard library cannot be relied on to tell about them, and the opening of the files that the
// module reads and writes (decoder files, raw lists, the residency file, the trace configuration).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "SystemTypes.h"

namespace sys {

// Whether the path itself is a symbolic link; false when it cannot be examined. MinGW's std::filesystem knows no
// links, and says no for every path.
bool IsSymbolicLink(const std::filesystem::path& path);

// One entry of a directory, as the listing describes it, so that a caller need not ask the system about it again.
struct DirectoryEntry {
  enum class Kind : uint8_t {
    kFile,
    kDirectory,
    kSymbolicLink,  // to a file or a directory; said as IsSymbolicLink would say it
    kOther,         // anything else, or an entry that vanished before it could be described
  };
  std::filesystem::path name;
  Kind kind = Kind::kOther;
  uint64_t bytes = 0;   // of a file
  int64_t written = 0;  // a file's last write, in units of 100 ns since 1970-01-01 00:00 UTC, as the wall clock's
};

// A directory's entries, without "." and "..", in the order in which the system lists them. A failure leaves `entries`
// as it was. Running out of memory raises std::bad_alloc, where the standard library's listing would end the process.
Error ListDirectory(const std::filesystem::path& directory, std::vector<DirectoryEntry>& entries);

// Opens a file for reading, in binary. A failed open gives a stream in the failed state and says why in `error`; on
// success `error` is kOk. Whether the path is a regular file is the caller's to check.
std::ifstream OpenFileForReading(const std::filesystem::path& path, Error& error);

// Creates a file, or empties the one there, for writing in binary; a failure as above.
std::ofstream OpenFileForWriting(const std::filesystem::path& path, Error& error);

}  // namespace sys
