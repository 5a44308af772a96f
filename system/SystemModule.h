// The module itself, as the loader sees it, and the executable that hosts it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "SystemTypes.h"

namespace sys {

// The host's executable, however long its path is.
std::optional<std::filesystem::path> ExecutablePath();

Error ReleaseModule(Handle module);
// One count of the loader's references to a module.
using ModuleReference = Owned<ReleaseModule>;

// The module that holds this code, without and with a new reference.
Error FindOwnModule(Handle& module);
Error ReferenceOwnModule(ModuleReference& module);
Error LoadModule(const std::u16string& path, ModuleReference& module);

// Return the path's length, or 0 on failure. A path that does not fit is cut: the result is then the buffer's size
// and LastError is kErrorInsufficientBuffer. Success leaves LastError as it was.
uint32_t GetModulePath(Handle module, std::span<char16_t> path);
uint32_t GetModulePath(Handle module, std::span<char> path);

// Narrow texts here are in the process's code page.
Error ReadVersionResource(const std::string& path, std::vector<uint8_t>& resource);
// The bytes of one sub-block, which point into `resource`.
std::optional<std::span<const uint8_t>> QueryVersionValue(std::vector<uint8_t>& resource, const std::string& subBlock);
Error CodePageToUtf16(const std::string& text, std::u16string& converted);

}  // namespace sys
