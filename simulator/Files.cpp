// Files are real. Only their listing, opening and the question whether one is a link are counted, and can be made to
// fail; so can the reads of a file that opened, and a hook can run when its first bytes come.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <locale>
#include <memory>
#include <string_view>
#include <utility>

#include <dirent.h>

#include "State.h"
#include "SystemClock.h"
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

// The bytes of a file on a failing disk: the stream reads through this conversion, which gives up on the first of them
// with the error that the system's read would leave.
class UnreadableBytes : public std::codecvt<char, char, std::mbstate_t> {
 protected:
  bool do_always_noconv() const noexcept override { return false; }
  int do_encoding() const noexcept override { return 1; }
  result do_in(std::mbstate_t& /*state*/, const char* from, const char* /*fromEnd*/, const char*& fromNext, char* to,
               char* /*toEnd*/, char*& toNext) const override {
    fromNext = from;
    toNext = to;
    errno = EIO;
    return error;
  }
};

// The bytes of a file as they are, read through this conversion, which runs a hook when the first of them come.
class FirstReadHook : public std::codecvt<char, char, std::mbstate_t> {
 public:
  explicit FirstReadHook(std::function<void()> hook) : m_Hook(std::move(hook)) {}

 protected:
  bool do_always_noconv() const noexcept override { return false; }
  int do_encoding() const noexcept override { return 1; }
  int do_max_length() const noexcept override { return 1; }
  result do_in(std::mbstate_t& /*state*/, const char* from, const char* fromEnd, const char*& fromNext, char* to,
               char* toEnd, char*& toNext) const override {
    if (m_Hook) std::exchange(m_Hook, nullptr)();
    const auto count = std::min(fromEnd - from, toEnd - to);
    toNext = std::copy_n(from, count, to);
    fromNext = from + count;
    return ok;
  }

 private:
  mutable std::function<void()> m_Hook;
};

// What Windows' listing says of each entry. The standard library tells it here, without following a link.
sys::DirectoryEntry Describe(const std::filesystem::path& directory, std::filesystem::path name) {
  namespace fs = std::filesystem;
  using Kind = sys::DirectoryEntry::Kind;
  sys::DirectoryEntry entry = {.name = std::move(name)};
  const fs::path path = directory / entry.name;
  std::error_code failure;
  switch (fs::symlink_status(path, failure).type()) {
    case fs::file_type::directory:
      entry.kind = Kind::kDirectory;
      return entry;
    case fs::file_type::symlink:
      entry.kind = Kind::kSymbolicLink;
      return entry;
    case fs::file_type::regular:
      break;
    default:
      return entry;
  }
  const uint64_t bytes = fs::file_size(path, failure);
  if (failure) return entry;
  const fs::file_time_type written = fs::last_write_time(path, failure);
  if (failure) return entry;
  entry.kind = Kind::kFile;
  entry.bytes = bytes;
  entry.written =
      std::chrono::duration_cast<sys::WallClockTicks>(std::chrono::file_clock::to_sys(written).time_since_epoch())
          .count();
  return entry;
}

}  // namespace

bool sys::IsSymbolicLink(const std::filesystem::path& path) {
  if (sim::Entry(sim::Call::IsSymbolicLink).Error() != kOk) return false;
  std::error_code ignored;
  return std::filesystem::is_symlink(path, ignored);
}

// Through the C library, whose listing runs out of memory in the caller's code, where it can be told.
sys::Error sys::ListDirectory(const std::filesystem::path& directory, std::vector<DirectoryEntry>& entries) {
  if (const Error error = sim::Entry(sim::Call::ListDirectory).Error(); error != kOk) return error;
#ifdef _WIN32
  using Directory = _WDIR;
  const auto open = _wopendir;
  const auto read = _wreaddir;
  const auto close = _wclosedir;
  using Name = std::wstring_view;
#else
  using Directory = DIR;
  const auto open = opendir;
  const auto read = readdir;
  const auto close = closedir;
  using Name = std::string_view;
#endif
  errno = 0;
  const std::unique_ptr<Directory, decltype(close)> listing(open(directory.c_str()), close);
  if (!listing) return sim::Report(FromErrno(errno));
  std::vector<DirectoryEntry> listed;
  for (;;) {
    errno = 0;
    const auto* entry = read(listing.get());
    if (entry == nullptr) break;
    const Name name = entry->d_name;
    // "." and ".."
    const bool isDots = name.size() <= 2 && name.find_first_not_of(Name::value_type('.')) == Name::npos;
    if (!isDots) listed.push_back(Describe(directory, name));
  }
  if (errno != 0) return sim::Report(FromErrno(errno));
  entries = std::move(listed);
  return kOk;
}

std::ifstream sys::OpenFileForReading(const std::filesystem::path& path, Error& error) {
  std::ifstream stream = Open<std::ifstream>(sim::Call::OpenFileForReading, path, std::ios::in, error);
  if (!stream) return stream;
  std::function<void()> hook;
  {
    const sim::Access access;
    if (access->unreadableFiles.Next() != kOk) {
      stream.rdbuf()->pubimbue(std::locale(std::locale::classic(), new UnreadableBytes));
      return stream;
    }
    hook = std::exchange(access->firstReadHook, nullptr);
  }
  if (hook) stream.rdbuf()->pubimbue(std::locale(std::locale::classic(), new FirstReadHook(std::move(hook))));
  return stream;
}

std::ofstream sys::OpenFileForWriting(const std::filesystem::path& path, Error& error) {
  return Open<std::ofstream>(sim::Call::OpenFileForWriting, path, std::ios::out | std::ios::trunc, error);
}
