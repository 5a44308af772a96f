#include "RegisterList.h"

#include <algorithm>
#include <iterator>

namespace {
// A name that fills its field has no terminating zero.
std::string_view NameOf(const RegisterListNode& node) {
  return {std::begin(node.name), std::find(std::begin(node.name), std::end(node.name), '\0')};
}
}  // namespace

void ApplyRegisterList(std::span<const RegisterKey> keys, const RegisterListNode* list, std::span<uint32_t> slots) {
  for (size_t slot = 0; slot < keys.size(); ++slot) {
    slots[slot] = keys[slot].defaultValue;
    if (keys[slot].name.empty()) continue;
    for (const RegisterListNode* node = list; node != nullptr; node = node->next) {
      if (NameOf(*node) == keys[slot].name) slots[slot] = node->value;
    }
  }
}
