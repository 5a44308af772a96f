// The count of a driver's users that all processes of the machine share, in a named section of four bytes.
// The count itself is interlocked; the owner serialises opening and closing.
#pragma once

#include <cstdint>
#include <string>

#include "SystemSections.h"

class SharedUseCount {
 public:
  enum class Step { None, Create, Map };
  struct Failure {
    Step step = Step::None;
    sys::Error error = sys::kOk;
  };

  // Closes what was open before. Nothing stays open after a failure.
  Failure Open(const std::u16string& name, sys::SectionSecurity security);
  void Close();
  [[nodiscard]] bool IsOpen() const { return static_cast<bool>(m_View); }

  // Only while open. Increment and Decrement return the new count.
  [[nodiscard]] uint32_t Value() const;
  uint32_t Increment();
  uint32_t Decrement();

 private:
  sys::Section m_Section;
  sys::SectionView m_View;
};
