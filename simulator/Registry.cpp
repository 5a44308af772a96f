/*
 * Answers registry and device queries from the simulated machine's own tables. Opening a key
 * stores a copy of its values as the payload of a new handle, and later reads work on that copy
 * rather than on the machine. Device and interface lists are built afresh for each call, first to
 * give their length and then to fill the caller's buffer. A node found by id indexes the same
 * device list for its description and driver key. Calls that take a key handle go through Entry,
 * which turns injected errors and stale handles into error codes before the work runs.
 */
#include <algorithm>

#include "Drivers.h"
#include "SystemRegistry.h"

namespace sim {
namespace {

constexpr sys::Error kErrorNoMoreItems = 259;
constexpr sys::Error kConfigNoSuchNode = 0x0D;

constexpr sys::Guid kTelemetryInterfaceClass = {
    0x3DFB2563, 0x5C44, 0x4C59, {0x8D, 0x80, 0xBA, 0xEA, 0x7D, 0x06, 0xE6, 0xB8}};

// Value names are found in either case, as in the real registry.
template <class Work>
sys::Error WithValue(Call call, sys::Handle key, const std::u16string& name, Work work) {
  // Only the ASCII letters A to Z are folded; other characters must match exactly. Both names go
  // through the same projection, so neither has to be in a given case beforehand.
  const auto lower = [](char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit; };
  return Entry(call).With<RegistryValues>(key, [&](const RegistryValues& values) {
    for (const auto& value : values) {
      // The first match wins, and the error that the work returns becomes the result of the call.
      // Lengths are compared too, so a mere prefix does not match.
      if (std::ranges::equal(value.first, name, {}, lower, lower)) return work(value.second);
    }
    return sys::kErrorFileNotFound;
  });
}

std::u16string InterfaceList(const Machine& machine, const sys::Guid& interfaceClass) {
  std::u16string list;
  // Without the current driver, or for another class, the list is a lone terminator with size 1,
  // not an empty text.
  if (machine.telemetry.currentDriver && interfaceClass == kTelemetryInterfaceClass) {
    for (uint32_t i = 0; i < machine.telemetry.deviceInterfaces; ++i) list += DeviceInterfacePath(i) + u'\0';
  }
  // Each path ends in a null and the list in one more. Two interfaces have paths of 19 units each,
  // so the list takes 2 * 20 + 1 = 41 units.
  return list + u'\0';
}

std::u16string IdList(const Machine& machine) {
  std::u16string list;
  for (const DeviceNode& device : machine.devices) list += device.id + u'\0';
  return list + u'\0';
}

// Leaves the size untouched when the call was made to fail. The size counts 16-bit units,
// terminators included, which is what GiveText later demands of the buffer.
sys::Error GiveSize(const Entry& entry, const std::u16string& text, uint32_t& size) {
  if (entry.Error() == sys::kOk) size = static_cast<uint32_t>(text.size());
  return entry.Error();
}

// Copies all or nothing: a buffer that is one unit short stays unwritten. The injected error is
// looked at first, so it hides a size error.
sys::Error GiveText(const Entry& entry, const std::u16string& text, std::span<char16_t> buffer) {
  if (entry.Error() != sys::kOk) return entry.Error();
  if (buffer.size() < text.size()) return sys::kConfigBufferTooSmall;
  std::ranges::copy(text, buffer.begin());
  return sys::kOk;
}

}  // namespace
}  // namespace sim

namespace sys {

using sim::Call;
using sim::Entry;
using sim::RegistryValues;

// An open key is a copy of its values.
Error OpenMachineKey(const std::u16string& path, RegistryKey& key) {
  const Entry entry(Call::OpenMachineKey);
  if (entry.Error() != kOk) return entry.Error();
  const auto found = entry->machine.registry.find(path);
  if (found == entry->machine.registry.end()) return kErrorFileNotFound;
  // The payload type stored here is the one that the readers below ask for; a handle of another
  // kind counts as stale there.
  key = RegistryKey(entry.Open(found->second));
  return kOk;
}

Error CloseRegistryKey(Handle key) { return Entry(Call::CloseRegistryKey).Close<RegistryValues>(key); }

Error ReadRegistryBytes(Handle key, const std::u16string& name, std::span<uint8_t> buffer, uint32_t& size) {
  return sim::WithValue(Call::ReadRegistryBytes, key, name, [&](const std::u16string& data) {
    // Set before the room is checked, so that a caller with too small a buffer learns how many
    // bytes to bring. The text 1.0 with its terminator is 4 units, hence 8 bytes.
    size = static_cast<uint32_t>(data.size() * sizeof(char16_t));
    if (size > buffer.size()) return kErrorMoreData;
    std::copy_n(reinterpret_cast<const uint8_t*>(data.data()), size, buffer.begin());
    return kOk;
  });
}

Error ReadRegistryText(Handle key, const std::u16string& name, std::u16string& text) {
  return sim::WithValue(Call::ReadRegistryText, key, name, [&](const std::u16string& data) {
    // Stops at the first null. Data without one is taken whole, since a failed find gives the
    // largest position and substr clamps it.
    text = data.substr(0, data.find(u'\0'));
    return kOk;
  });
}

Error CountRegistryValues(Handle key, uint32_t& count) {
  return Entry(Call::CountRegistryValues).With<RegistryValues>(key, [&](const RegistryValues& values) {
    count = static_cast<uint32_t>(values.size());
    return kOk;
  });
}

Error GetRegistryValueName(Handle key, uint32_t index, std::u16string& name) {
  return Entry(Call::GetRegistryValueName).With<RegistryValues>(key, [&](const RegistryValues& values) {
    // Lets a caller count up from 0 until this error; with 3 values, index 3 is the first to give
    // it.
    if (index >= values.size()) return sim::kErrorNoMoreItems;
    name = values[index].first;
    return kOk;
  });
}

Error GetDeviceInterfaceListSize(const Guid& interfaceClass, uint32_t& size) {
  const Entry entry(Call::GetDeviceInterfaceListSize);
  // The list is built even when the call is to fail; GiveSize then drops it.
  return sim::GiveSize(entry, sim::InterfaceList(entry->machine, interfaceClass), size);
}

Error GetDeviceInterfaceList(const Guid& interfaceClass, std::span<char16_t> list) {
  const Entry entry(Call::GetDeviceInterfaceList);
  return sim::GiveText(entry, sim::InterfaceList(entry->machine, interfaceClass), list);
}

Error GetDeviceIdListSize(uint32_t& size) {
  const Entry entry(Call::GetDeviceIdListSize);
  return sim::GiveSize(entry, sim::IdList(entry->machine), size);
}

Error GetDeviceIdList(std::span<char16_t> list) {
  const Entry entry(Call::GetDeviceIdList);
  return sim::GiveText(entry, sim::IdList(entry->machine), list);
}

// A node is its position among the machine's devices.
Error LocateDeviceNode(const std::u16string& id, DeviceNode& node) {
  const Entry entry(Call::LocateDeviceNode);
  if (entry.Error() != kOk) return entry.Error();
  const auto& devices = entry->machine.devices;
  const auto found = std::ranges::find(devices, id, &sim::DeviceNode::id);
  if (found == devices.end()) return sim::kConfigNoSuchNode;
  // Stays valid only while the order of the devices does, because the position is all that
  // identifies a node.
  node = static_cast<DeviceNode>(found - devices.begin());
  return kOk;
}

Error GetDeviceDescription(DeviceNode node, std::span<char16_t> description) {
  const Entry entry(Call::GetDeviceDescription);
  // Must come before the description is fetched, which indexes the list even when an error was
  // injected.
  if (node >= entry->machine.devices.size()) return sim::kConfigNoSuchNode;
  return sim::GiveText(entry, entry->machine.devices[node].description + u'\0', description);
}

Error OpenDriverKey(DeviceNode node, RegistryKey& key) {
  const Entry entry(Call::OpenDriverKey);
  if (node >= entry->machine.devices.size()) return sim::kConfigNoSuchNode;
  // A device without driver values still opens, as a key with no values in it.
  if (entry.Error() == kOk) key = RegistryKey(entry.Open(entry->machine.devices[node].driverKey));
  return entry.Error();
}

}  // namespace sys
