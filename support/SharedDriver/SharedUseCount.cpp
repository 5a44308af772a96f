#include "SharedUseCount.h"

#include <atomic>

namespace {
std::atomic_ref<uint32_t> CountIn(const sys::SectionView& view) {
  return std::atomic_ref(*static_cast<uint32_t*>(view.Get()));
}
}  // namespace

SharedUseCount::Failure SharedUseCount::Open(const std::u16string& name, sys::SectionSecurity security) {
  Close();
  sys::Section section;
  if (const sys::Error error = sys::CreateSection(name, sizeof(uint32_t), security, section)) {
    return {Step::Create, error};
  }
  if (const sys::Error error = sys::MapSection(section.Get(), sizeof(uint32_t), m_View)) return {Step::Map, error};
  m_Section = std::move(section);
  return {};
}

void SharedUseCount::Close() {
  m_View = {};
  m_Section = {};
}

uint32_t SharedUseCount::Value() const { return CountIn(m_View); }

uint32_t SharedUseCount::Increment() { return ++CountIn(m_View); }

uint32_t SharedUseCount::Decrement() { return --CountIn(m_View); }
