// Named memory shared between processes, backed by the paging file.
#pragma once

#include <cstdint>
#include <string>

#include "SystemTypes.h"

namespace sys {

enum class SectionSecurity {
  Default,
  // Read and write access for the system account, administrators and authenticated users; the default security when
  // that descriptor cannot be built.
  AllUsers,
};

Error CloseSection(Handle section);
using Section = Owned<CloseSection>;

Error UnmapSection(Handle view);
// The handle of a view is its address.
using SectionView = Owned<UnmapSection>;

// Creates the section zero-filled, or opens it when it exists.
Error CreateSection(const std::u16string& name, uint32_t size, SectionSecurity security, Section& section);
Error MapSection(Handle section, uint32_t size, SectionView& view);

}  // namespace sys
