// What the standard library cannot be relied on to tell about a file.
#pragma once

#include <filesystem>

namespace sys {

// Whether the path itself is a symbolic link; false when it cannot be examined. MinGW's std::filesystem knows no
// links, and says no for every path.
bool IsSymbolicLink(const std::filesystem::path& path);

}  // namespace sys
