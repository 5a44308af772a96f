// Files are real. Only their opening is counted, and can be made to fail.

#include <cerrno>

#include "State.h"
#include "SystemFiles.h"

namespace {

sys::Error FromErrno(int error) {
  constexpr sys::Error kErrorSharingViolation = 32;
  switch (error) {
    case ENOENT:
      return sys::kErrorFileNotFound;
    case EACCES:
      return sys::kErrorAccessDenied;
    case EISDIR:
      return sys::kErrorAccessDenied;
    case ENOMEM:
      return sys::kErrorNotEnoughMemory;
    case ETXTBSY:
      return kErrorSharingViolation;
    default:
      return sys::kErrorGeneralFailure;
  }
}

template <class Stream>
Stream Open(sim::Call call, const std::filesystem::path& path, std::ios::openmode mode, sys::Error& error) {
  Stream stream;
  error = sim::Entry(call).Error();
  if (error != sys::kOk) {
    stream.setstate(std::ios::failbit);
    return stream;
  }
  errno = 0;
  stream.open(path, mode | std::ios::binary);
  error = stream ? sys::kOk : sim::Report(FromErrno(errno));
  return stream;
}

}  // namespace

bool sys::IsSymbolicLink(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_symlink(path, ignored);
}

std::ifstream sys::OpenFileForReading(const std::filesystem::path& path, Error& error) {
  return Open<std::ifstream>(sim::Call::OpenFileForReading, path, std::ios::in, error);
}

std::ofstream sys::OpenFileForWriting(const std::filesystem::path& path, Error& error) {
  return Open<std::ofstream>(sim::Call::OpenFileForWriting, path, std::ios::out | std::ios::trunc, error);
}
