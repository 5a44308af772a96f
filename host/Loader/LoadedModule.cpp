#include "LoadedModule.h"

#include <windows.h>

#include <stdexcept>

namespace host {

namespace {

[[noreturn]] void Fail(DWORD error, const std::string& what) {
  throw std::runtime_error(what + " (Windows error " + std::to_string(error) + ")");
}

template <class T>
T* InImage(void* image, size_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(image) + offset);
}

}  // namespace

std::filesystem::path ProgramFolder() {
  std::wstring path(UNICODE_STRING_MAX_CHARS, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), UNICODE_STRING_MAX_CHARS));
  return std::filesystem::path(path).parent_path();
}

LoadedModule::LoadedModule(const std::filesystem::path& file) : m_Handle(LoadLibraryW(file.c_str())) {
  if (const DWORD error = GetLastError(); m_Handle == nullptr) Fail(error, "cannot load " + file.string());
}

void* LoadedModule::FindAddress(const char* name) const {
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(m_Handle), name);
  if (address == nullptr) Fail(ERROR_PROC_NOT_FOUND, std::string("the module does not export ") + name);
  return reinterpret_cast<void*>(address);
}

std::vector<LoadedModule::Import> LoadedModule::Imports() const {
  const auto* headers = InImage<IMAGE_NT_HEADERS>(m_Handle, InImage<IMAGE_DOS_HEADER>(m_Handle, 0)->e_lfanew);
  const DWORD directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  if (directory == 0) return {};

  std::vector<Import> imports;
  for (const auto* library = InImage<IMAGE_IMPORT_DESCRIPTOR>(m_Handle, directory); library->Name != 0; ++library) {
    // Two lists side by side: what was asked for, and what the loader found.
    const auto* wanted = InImage<IMAGE_THUNK_DATA>(m_Handle, library->OriginalFirstThunk);
    auto* address = InImage<void*>(m_Handle, library->FirstThunk);
    for (; wanted->u1.AddressOfData != 0; ++wanted, ++address) {
      const size_t name = wanted->u1.AddressOfData + offsetof(IMAGE_IMPORT_BY_NAME, Name);
      imports.push_back({InImage<char>(m_Handle, library->Name),
                         IMAGE_SNAP_BY_ORDINAL(wanted->u1.Ordinal) ? "" : InImage<char>(m_Handle, name), address});
    }
  }
  return imports;
}

}  // namespace host
