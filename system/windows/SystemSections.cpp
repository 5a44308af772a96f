#include "SystemSections.h"

#include "WindowsApi.h"

// This needs Windows' main header first.
#include <sddl.h>

#include <memory>

namespace sys {

namespace {

// Generic read and write, for the local system, the administrators and authenticated users.
constexpr const wchar_t* kAllUsersDescriptor = L"D:(A;;GRGW;;;SY)(A;;GRGW;;;BA)(A;;GRGW;;;AU)";

struct FreeLocal {
  void operator()(void* memory) const { LocalFree(memory); }
};
using Descriptor = std::unique_ptr<void, FreeLocal>;

// Null stands for the default security.
Descriptor MakeDescriptor(SectionSecurity security) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool built =
      security == SectionSecurity::AllUsers &&
      ConvertStringSecurityDescriptorToSecurityDescriptorW(kAllUsersDescriptor, SDDL_REVISION_1, &descriptor, nullptr);
  return Descriptor(built ? descriptor : nullptr);
}

}  // namespace

Error CloseSection(Handle section) { return Check(CloseHandle(section)); }

Error UnmapSection(Handle view) { return Check(UnmapViewOfFile(view)); }

Error CreateSection(const std::u16string& name, uint32_t size, SectionSecurity security, Section& section) {
  const Descriptor descriptor = MakeDescriptor(security);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
  const Error error =
      Adopt(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, size, Wide(name)), section);
  if (error != kErrorAccessDenied) return error;

  // Of an existing section that call also asks the rights to delete it and to change its owner, which read and write
  // access does not include.
  const bool opened = Adopt(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, Wide(name)), section) == kOk;
  return opened ? kOk : error;
}

Error MapSection(Handle section, uint32_t size, SectionView& view) {
  return Adopt(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, size), view);
}

}  // namespace sys
