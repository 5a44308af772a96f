// The files and folders that telemetry takes from outside. Safe on any thread.
#pragma once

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

// The whole of an opened file, as long as it is no longer than `maxBytes`: a file that is longer when it is measured is
// not read at all, and one that grows while it is read is not read further than that. Nothing for a longer file, or
// one that cannot be measured or read. For a longer file `largerSize`, when given, becomes the size measured, or what
// was read when it grew: a figure above `maxBytes`.
std::optional<std::string> ReadInputFile(std::istream& file, uint64_t maxBytes, uint64_t* largerSize = nullptr);
