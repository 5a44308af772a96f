#include "SystemFiles.h"

#include "WindowsApi.h"

namespace sys {

bool IsSymbolicLink(const std::filesystem::path& path) {
  // A search tells the kind of reparse point without following it, but takes no separator at the end.
  const std::filesystem::path entry = path.has_filename() ? path : path.parent_path();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(entry.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

}  // namespace sys
