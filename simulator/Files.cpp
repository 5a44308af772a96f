// Files are not simulated.

#include "SystemFiles.h"

bool sys::IsSymbolicLink(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_symlink(path, ignored);
}
