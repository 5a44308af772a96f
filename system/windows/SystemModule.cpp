#include "SystemModule.h"

#include <algorithm>

#include "WindowsApi.h"

namespace sys {

namespace {

// Its address lies in this module, whichever that is.
constexpr char kAnchor = 0;

// The longest path that Windows can have, and its terminating zero.
constexpr size_t kLongPathCapacity = 32768;

}  // namespace

std::optional<std::filesystem::path> ExecutablePath() {
  std::wstring path(kLongPathCapacity, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), Dword(path.size()));
  if (length == 0 || length >= path.size()) return std::nullopt;
  return path.substr(0, length);
}

Error ReleaseModule(Handle module) { return Check(FreeLibrary(static_cast<HMODULE>(module))); }

Error FindOwnModule(Handle& module) {
  constexpr DWORD kFlags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  HMODULE found = nullptr;
  if (!GetModuleHandleExW(kFlags, reinterpret_cast<const wchar_t*>(&kAnchor), &found)) return Failure();
  module = found;
  return kOk;
}

Error ReferenceOwnModule(ModuleReference& module) {
  HMODULE found = nullptr;
  const Error error = Check(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, &kAnchor, &found));
  return AdoptUnless(error, found, module);
}

Error LoadModule(const std::u16string& path, ModuleReference& module) {
  return Adopt(LoadLibraryW(Wide(path)), module);
}

uint32_t GetModulePath(Handle module, std::span<char16_t> path) {
  return GetModuleFileNameW(static_cast<HMODULE>(module), Wide(path.data()), Dword(path.size()));
}

uint32_t GetModulePath(Handle module, std::span<char> path) {
  return GetModuleFileNameA(static_cast<HMODULE>(module), path.data(), Dword(path.size()));
}

Error ReadVersionResource(const std::string& path, std::vector<uint8_t>& resource) {
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &unused);
  if (size == 0) return Failure();
  resource.assign(size, 0);
  return Check(GetFileVersionInfoA(path.c_str(), 0, size, resource.data()));
}

std::optional<std::span<const uint8_t>> QueryVersionValue(std::vector<uint8_t>& resource, const std::string& subBlock) {
  void* value = nullptr;
  UINT size = 0;
  if (resource.empty() || !VerQueryValueA(resource.data(), subBlock.c_str(), &value, &size)) return std::nullopt;

  // The size is the file's own claim, and an empty value may have no address.
  const uintptr_t offset = reinterpret_cast<uintptr_t>(value) - reinterpret_cast<uintptr_t>(resource.data());
  if (offset >= resource.size()) return std::span<const uint8_t>();
  return std::span<const uint8_t>(resource).subspan(offset, std::min<size_t>(size, resource.size() - offset));
}

Error CodePageToUtf16(const std::string& text, std::u16string& converted) {
  // No code page makes more than one unit of a byte.
  std::u16string wide(text.size(), u'\0');
  const int size = static_cast<int>(text.size());
  const int length = text.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), size, Wide(wide.data()), size);
  if (length == 0 && !text.empty()) return Failure();
  converted = wide.substr(0, length);
  return kOk;
}

}  // namespace sys
