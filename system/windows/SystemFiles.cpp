#include "SystemFiles.h"

#include <cerrno>
#include <memory>
#include <string_view>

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

// A search gives the kind of a reparse point in a field that is otherwise reserved.
bool IsLink(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

// FILETIME counts 100 ns from 1601-01-01; 1970-01-01 is this many of them later.
constexpr uint64_t kFileTimeAt1970 = 116'444'736'000'000'000;

DirectoryEntry EntryOf(std::wstring_view name, const WIN32_FIND_DATAW& found) {
  DirectoryEntry entry = {.name = name};
  if (IsLink(found)) {
    entry.kind = DirectoryEntry::Kind::kSymbolicLink;
  } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    entry.kind = DirectoryEntry::Kind::kDirectory;
  } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0) {
    entry.kind = DirectoryEntry::Kind::kFile;
  }
  entry.bytes = (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
  const uint64_t written = (uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) | found.ftLastWriteTime.dwLowDateTime;
  // Before 1970 the difference wraps to the negative number that it is.
  entry.written = static_cast<int64_t>(written - kFileTimeAt1970);
  return entry;
}

}  // namespace

bool IsSymbolicLink(const std::filesystem::path& path) {
  // A search tells the kind of reparse point without following it, but takes no separator at the end.
  const std::filesystem::path entry = path.has_filename() ? path : path.parent_path();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(entry.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return IsLink(found);
}

Error ListDirectory(const std::filesystem::path& directory, std::vector<DirectoryEntry>& entries) {
  struct SearchCloser {
    void operator()(HANDLE search) const { FindClose(search); }
  };
  WIN32_FIND_DATAW found;
  const std::filesystem::path pattern = directory / L"*";
  std::unique_ptr<void, SearchCloser> search(
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (search.get() == INVALID_HANDLE_VALUE) {
    search.release();
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return error;
    entries.clear();
    return kOk;
  }
  std::vector<DirectoryEntry> listed;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") listed.push_back(EntryOf(name, found));
  } while (FindNextFileW(search.get(), &found));
  if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) return error;
  entries = std::move(listed);
  return kOk;
}

std::ifstream OpenFileForReading(const std::filesystem::path& path, Error& error) {
  return Open<std::ifstream>(path, std::ios::in, error);
}

std::ofstream OpenFileForWriting(const std::filesystem::path& path, Error& error) {
  return Open<std::ofstream>(path, std::ios::out | std::ios::trunc, error);
}

}  // namespace sys
