// Building and dropping JSON values so that running out of memory leaves each of them whole.
//
// The JSON library turns a null into an object or an array on the first operator[] or push_back, but it sets the type
// before it allocates the storage: when that allocation fails, the value is a container without storage, which the
// next use, and its destructor too, dereference. Its initializer lists leak what they have built when an allocation
// fails inside them. And its destructor takes a block for the members of a container before it frees them, so that
// destroying a full container ends the process when that block cannot be had.
#pragma once

#include <nlohmann/json.hpp>

namespace Ovr {

// Makes a null an empty container of `type` by assignment, which leaves it null when there is no memory.
inline nlohmann::json& AsContainer(nlohmann::json& value, nlohmann::json::value_t type) {
  if (value.is_null()) value = nlohmann::json(type);
  return value;
}

// Empties the containers within `value`, innermost first, so that destroying it takes no memory.
inline void Dismantle(nlohmann::json& value) noexcept {
  if (!value.is_structured()) return;
  for (nlohmann::json& member : value) Dismantle(member);
  value.clear();
}

// Dismantles a value when it goes out of scope, on every way out.
class DismantledAtEnd {
 public:
  explicit DismantledAtEnd(nlohmann::json& value) : m_Value(value) {}
  DismantledAtEnd(const DismantledAtEnd&) = delete;
  DismantledAtEnd& operator=(const DismantledAtEnd&) = delete;
  ~DismantledAtEnd() { Dismantle(m_Value); }

 private:
  nlohmann::json& m_Value;
};

}  // namespace Ovr
