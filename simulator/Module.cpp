/*
 * Answers questions about the program's own module from the machine's description: where it lies,
 * whether it can be loaded and what its version resource holds. Simulated calls start with an
 * Entry, whose error decides whether the call goes on. ReadVersionResource packs names and values
 * into one run of bytes and QueryVersionValue walks that run again, so the two must agree on the
 * form of a field. The walk uses only the caller's buffer and makes no Entry.
 */
#include <algorithm>

#include "State.h"
#include "SystemModule.h"

namespace sim {
namespace {

constexpr sys::Error kErrorModuleNotFound = 126;
constexpr sys::Error kErrorResourceTypeNotFound = 1813;

// Has no content; its type marks the handles that ReleaseModule may close.
struct OpenModule {};

// Latin-1 codes equal the first 256 of UTF-16. The cast keeps byte 0xE9 at 0x00E9 where char is
// signed; it would otherwise become 0xFFE9.
std::u16string FromLatin1(const std::string& text) {
  std::u16string wide;
  for (const char byte : text) wide += static_cast<unsigned char>(byte);
  return wide;
}

// Returns the length without the zero, or the full buffer size when the path was cut. Ten
// characters into a buffer of five give four characters, a zero, a reported error and the result
// 5.
template <class Char>
uint32_t GivePath(const Entry& entry, const std::basic_string<Char>& path, std::span<Char> buffer) {
  if (entry.Error() != sys::kOk || buffer.empty()) return 0;
  const size_t length = path.copy(buffer.data(), buffer.size() - 1);
  buffer[length] = 0;
  if (length == path.size()) return static_cast<uint32_t>(length);
  Report(sys::kErrorInsufficientBuffer);
  return static_cast<uint32_t>(buffer.size());
}

// The resource is a run of names and values, each with its length in front.
void AppendField(std::vector<uint8_t>& resource, const std::string& field) {
  // Makes room for the length first, then writes it there; a field of two bytes takes six.
  resource.resize(resource.size() + sizeof(uint32_t));
  Put<uint32_t>(resource, resource.size() - sizeof(uint32_t), static_cast<uint32_t>(field.size()));
  resource.insert(resource.end(), field.begin(), field.end());
}

// Returns a view of the field without copying, and moves `resource` on to the next one.
std::span<const uint8_t> TakeField(std::span<const uint8_t>& resource) {
  const auto field = resource.subspan(sizeof(uint32_t), Get<uint32_t>(resource, 0));
  resource = resource.subspan(sizeof(uint32_t) + field.size());
  return field;
}

}  // namespace
}  // namespace sim

namespace sys {

using sim::Call;
using sim::Entry;

std::optional<std::filesystem::path> ExecutablePath() {
  const Entry entry(Call::ExecutablePath);
  return entry.Error() == kOk ? entry->machine.executable : std::nullopt;
}

Error ReleaseModule(Handle module) { return Entry(Call::ReleaseModule).Close<sim::OpenModule>(module); }

Error FindOwnModule(Handle& module) {
  // Its address serves as a handle that stays the same for the whole run and needs no release.
  static char ownModule;
  const Entry entry(Call::FindOwnModule);
  if (entry.Error() == kOk) module = &ownModule;
  return entry.Error();
}

Error ReferenceOwnModule(ModuleReference& module) {
  return sim::OpenPlain(Call::ReferenceOwnModule, module, sim::OpenModule{});
}

Error LoadModule(const std::u16string& path, ModuleReference& module) {
  const Entry entry(Call::LoadModule);
  if (entry.Error() != kOk) return entry.Error();
  // The texts must match exactly, including case.
  if (path != sim::FromLatin1(entry->machine.module.path)) return sim::Report(sim::kErrorModuleNotFound);
  module = ModuleReference(entry.Open(sim::OpenModule{}));
  return kOk;
}

uint32_t GetModulePath(Handle /*module*/, std::span<char16_t> path) {
  const Entry entry(Call::GetModulePath);
  return sim::GivePath(entry, sim::FromLatin1(entry->machine.module.path), path);
}

uint32_t GetModulePath(Handle /*module*/, std::span<char> path) {
  const Entry entry(Call::GetModulePath);
  return sim::GivePath(entry, entry->machine.module.path, path);
}

Error ReadVersionResource(const std::string& path, std::vector<uint8_t>& resource) {
  const Entry entry(Call::ReadVersionResource);
  if (entry.Error() != kOk) return entry.Error();
  const sim::ModuleFile& file = entry->machine.module;
  if (path != file.path) return sim::Report(kErrorFileNotFound);
  if (file.versionResource.empty()) return sim::Report(sim::kErrorResourceTypeNotFound);
  // Cleared only after the checks, so a failed call leaves the caller's buffer as it was.
  resource.clear();
  for (const auto& [name, value] : file.versionResource) {
    sim::AppendField(resource, name);
    sim::AppendField(resource, value);
  }
  return kOk;
}

// Expects a buffer filled by ReadVersionResource. The result points into it and is valid only
// until the buffer changes. Names must match exactly.
std::optional<std::span<const uint8_t>> QueryVersionValue(std::vector<uint8_t>& resource, const std::string& subBlock) {
  for (std::span<const uint8_t> rest = resource; !rest.empty();) {
    const auto name = sim::TakeField(rest);
    const auto value = sim::TakeField(rest);
    if (std::string(name.begin(), name.end()) == subBlock) return value;
  }
  return std::nullopt;
}

Error CodePageToUtf16(const std::string& text, std::u16string& converted) {
  const Entry entry(Call::CodePageToUtf16);
  if (entry.Error() == kOk) converted = sim::FromLatin1(text);
  return entry.Error();
}

}  // namespace sys
