#include "SystemFiles.h"

#include <cerrno>

#include "WindowsApi.h"

namespace sys {
namespace {

// The runtime opens files with CreateFileW, whose last-error code is the better account; errno is the fallback.
Error LastFileError() {
  if (const DWORD error = GetLastError(); error != ERROR_SUCCESS) return error;
  switch (errno) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

template <class Stream>
Stream Open(const std::filesystem::path& path, std::ios::openmode mode, Error& error) {
  Stream stream;
  SetLastError(ERROR_SUCCESS);
  errno = 0;
  stream.open(path, mode | std::ios::binary);
  error = stream ? kOk : LastFileError();
  return stream;
}

}  // namespace

bool IsSymbolicLink(const std::filesystem::path& path) {
  // A search tells the kind of reparse point without following it, but takes no separator at the end.
  const std::filesystem::path entry = path.has_filename() ? path : path.parent_path();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(entry.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

std::ifstream OpenFileForReading(const std::filesystem::path& path, Error& error) {
  return Open<std::ifstream>(path, std::ios::in, error);
}

std::ofstream OpenFileForWriting(const std::filesystem::path& path, Error& error) {
  return Open<std::ofstream>(path, std::ios::out | std::ios::trunc, error);
}

}  // namespace sys
