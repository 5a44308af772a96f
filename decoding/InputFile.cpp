#include "InputFile.h"

#include "SystemFiles.h"

namespace fs = std::filesystem;

bool IsSymbolicLink(const fs::path& path) { return fs::exists(fs::symlink_status(path)) && sys::IsSymbolicLink(path); }

bool IsRealDirectory(const fs::path& path) { return fs::is_directory(fs::status(path)) && !IsSymbolicLink(path); }

std::ifstream OpenInputFile(const fs::path& path) {
  std::ifstream file;
  std::error_code ignored;
  if (fs::is_regular_file(path, ignored)) {
    file.open(path, std::ios::binary);
  } else {
    file.setstate(std::ios::failbit);
  }
  return file;
}
