/*
 * Simulates named shared memory within one process. A section lives in the state under its name
 * and counts its handles and views, while an open handle carries only the name. Creating, mapping,
 * unmapping and closing adjust these counts, and a section disappears once both are 0 and no
 * simulated other process holds it. A view may therefore outlive the last handle.
 */
#include <algorithm>
#include <atomic>

#include "State.h"
#include "SystemSections.h"

namespace sim {
namespace {

struct OpenSection {
  std::u16string name;
};

// Like a real one, a section is a whole page whatever size was asked for.
constexpr size_t kPageBytes = 4096;

SharedSection& Create(const Access& access, const std::u16string& name) {
  // Creating a name that exists joins that section. The resize to 1024 words then changes nothing,
  // so the contents survive and mapped views keep their address; a new section starts as zeros.
  SharedSection& section = access->sections[name];
  section.words.resize(kPageBytes / sizeof(uint32_t));
  return section;
}

void DropUnheldSections(const Access& access) {
  std::erase_if(access->sections, [](const auto& named) {
    return named.second.handles == 0 && named.second.views == 0 && !named.second.heldElsewhere;
  });
}

}  // namespace

void SetSharedCount(const std::u16string& name, uint32_t count) {
  const Access access;
  SharedSection& section = Create(access, name);
  section.heldElsewhere = true;
  // Mapped views point straight at these words and are used without the simulator's lock, so the
  // access itself has to be atomic.
  std::atomic_ref(section.words[0]).store(count);
}

std::optional<uint32_t> SharedCount(const std::u16string& name) {
  const Access access;
  const auto found = access->sections.find(name);
  if (found == access->sections.end()) return std::nullopt;
  return std::atomic_ref(found->second.words[0]).load();
}

}  // namespace sim

namespace sys {

using sim::Call;
using sim::Entry;
using sim::OpenSection;

Error CreateSection(const std::u16string& name, uint32_t size, SectionSecurity /*security*/, Section& section) {
  const Entry entry(Call::CreateSection);
  if (entry.Error() != kOk) return entry.Error();
  // Sizes 1 to 4096 all give the same page; 0 and 4097 are refused before any section is made.
  if (size == 0 || size > sim::kPageBytes) return sim::Report(kErrorInvalidParameter);
  ++sim::Create(entry, name).handles;
  section = Section(entry.Open(OpenSection{name}));
  return kOk;
}

Error CloseSection(Handle section) {
  const Entry entry(Call::CloseSection);
  return entry.Close<OpenSection>(section, [&](const OpenSection& open) {
    // This also runs when the close was made to fail, so the count falls either way. The lookup
    // finds the section because this handle was still counted.
    --entry->sections.at(open.name).handles;
    sim::DropUnheldSections(entry);
  });
}

Error MapSection(Handle section, uint32_t size, SectionView& view) {
  const Entry entry(Call::MapSection);
  return entry.With<OpenSection>(section, [&](const OpenSection& open) {
    if (size > sim::kPageBytes) return kErrorAccessDenied;
    sim::SharedSection& shared = entry->sections.at(open.name);
    ++shared.views;
    view = SectionView(shared.words.data());
    return kOk;
  });
}

Error UnmapSection(Handle view) {
  const Entry entry(Call::UnmapSection);
  // A view has no handle object and is known by its address alone. The count is tested as well,
  // because a section kept by a handle has an address even when nothing is mapped.
  const auto found = std::ranges::find_if(entry->sections, [view](const auto& named) {
    return named.second.words.data() == view && named.second.views != 0;
  });
  if (found == entry->sections.end()) {
    ++entry->staleHandleUses;
    return sim::Report(kErrorInvalidHandle);
  }
  --found->second.views;
  sim::DropUnheldSections(entry);
  // An injected error is reported only after the view has been given up.
  return entry.Error();
}

}  // namespace sys
