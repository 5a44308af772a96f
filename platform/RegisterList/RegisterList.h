// Overriding a library's register numbers and constants by name. No state: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

constexpr size_t kRegisterNameSize = 64;

// The caller owns the chain; a library reads it only while it initialises.
struct RegisterListNode {
  char name[kRegisterNameSize] = {};
  uint32_t value = 0;
  RegisterListNode* next = nullptr;
};

// One slot of a library's record. A slot without a name cannot be overridden.
struct RegisterKey {
  std::string_view name;
  uint32_t defaultValue;
};

// A name that is not among the keys does not compile.
consteval size_t SlotOf(std::span<const RegisterKey> keys, std::string_view name) {
  size_t slot = 0;
  while (keys[slot].name != name) ++slot;
  return slot;
}

// Gives each key's slot its default, or the value of the last node with exactly that name. Other nodes are ignored.
void ApplyRegisterList(std::span<const RegisterKey> keys, const RegisterListNode* list, std::span<uint32_t> slots);
