// What the device tree knows of the drivers: the current one's device interfaces, and the install folder.
#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "ProcessState.h"
#include "TelemetryAggregatorConsumerLib.h"
#include "TelemetryDrivers.h"
#include "Text.h"

namespace {

constexpr size_t kDescriptionBytes = 1024;
constexpr const char16_t* kInstallPathValue = u"JHRInstallPath";

// Shared by every consumer of the process. The wrapper's instance mutex guards the paths.
struct DeviceInterfaceList {
  std::vector<std::u16string> paths;  // empty: there is no list
  std::atomic<int32_t> users = 0;

  void Free() { std::vector<std::u16string>().swap(paths); }
};

std::u16string UpToZero(std::span<const char16_t> text) { return {text.begin(), std::ranges::find(text, u'\0')}; }

std::vector<std::u16string> SplitList(std::span<const char16_t> list) {
  std::vector<std::u16string> texts;
  while (!list.empty() && list.front() != u'\0') {
    texts.push_back(UpToZero(list));
    list = list.subspan(std::min(list.size(), texts.back().size() + 1));
  }
  return texts;
}

std::vector<std::u16string> ListDeviceInterfaces() {
  std::vector<char16_t> list;
  sys::Error error = sys::kOk;
  // An interface can arrive between the two calls.
  do {
    uint32_t size = 0;
    if (sys::GetDeviceInterfaceListSize(ULVDriverInterfaceGuid, size) != sys::kOk) return {};
    list.assign(size, u'\0');
    error = sys::GetDeviceInterfaceList(ULVDriverInterfaceGuid, list);
  } while (error == sys::kConfigBufferTooSmall);
  if (error != sys::kOk) return {};
  return SplitList(list);
}

std::optional<sys::DeviceNode> FindDeviceNode(const std::u16string& wantedDescription) {
  uint32_t size = 0;
  if (sys::GetDeviceIdListSize(size) != sys::kOk) return std::nullopt;
  std::vector<char16_t> list(size);
  if (sys::GetDeviceIdList(list) != sys::kOk) return std::nullopt;
  for (const std::u16string& id : SplitList(list)) {
    sys::DeviceNode node = 0;
    if (sys::LocateDeviceNode(id, node) != sys::kOk) break;
    std::array<char16_t, kDescriptionBytes / sizeof(char16_t)> description = {};
    if (sys::GetDeviceDescription(node, description) == sys::kOk && UpToZero(description) == wantedDescription) {
      return node;
    }
  }
  return std::nullopt;
}

}  // namespace

ULVStatus TelemetryAggregatorConsumerLib::CheckForCorvULVDriver() {
  auto& list = ProcessWide<DeviceInterfaceList>();
  try {
    list.paths = ListDeviceInterfaces();
  } catch (const std::bad_alloc&) {
    list.Free();  // a list that cannot be had is no driver: the legacy one may serve
  }
  if (list.paths.empty()) return kULVFailure;
  if (!std::exchange(m_UsesDeviceInterfaces, true)) ++list.users;
  return kULVSuccess;
}

void TelemetryAggregatorConsumerLib::ReleaseDeviceInterfaces() {
  auto& list = ProcessWide<DeviceInterfaceList>();
  if (std::exchange(m_UsesDeviceInterfaces, false) && --list.users == 0) list.Free();
}

const std::vector<std::u16string>& TelemetryAggregatorConsumerLib::DeviceInterfaces() {
  return ProcessWide<DeviceInterfaceList>().paths;
}

ULVStatus TelemetryAggregatorConsumerLib::GetDriverInstallPath(std::string& path) const {
  path.clear();
  const std::optional<sys::DeviceNode> node = FindDeviceNode(m_DriverDescription);
  sys::RegistryKey key;
  if (node && sys::OpenDriverKey(*node, key) == sys::kOk) path = ReadInstallPathValue(key.Get());
  return path.empty() ? kULVFailure : kULVSuccess;
}

// The names are enumerated because the registry itself would not mind their case.
std::string TelemetryAggregatorConsumerLib::ReadInstallPathValue(sys::Handle key) {
  uint32_t count = 0;
  if (sys::CountRegistryValues(key, count) != sys::kOk) return {};
  for (uint32_t index = 0; index < count; ++index) {
    std::u16string name;
    if (sys::GetRegistryValueName(key, index, name) != sys::kOk) return {};
    if (name != kInstallPathValue) continue;
    std::u16string text;
    if (sys::ReadRegistryText(key, name, text) != sys::kOk) return {};
    return ToUtf8(text).value_or("");
  }
  return {};
}
