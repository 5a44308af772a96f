// The "module_properties" document, built once from the module's file name and version resource.
#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Bits.h"
#include "ModulePin.h"
#include "OvrExceptions.h"
#include "OvrExports.h"
#include "ProcessState.h"
#include "SdkVersion.h"
#include "SystemModule.h"
#include "Text.h"

namespace {

constexpr size_t kSubBlockCapacity = 260;

struct Translation {
  uint16_t language;
  uint16_t codePage;
};
static_assert(sizeof(Translation) == 4);

struct Properties {
  std::mutex mutex;
  std::string text;  // never changes once it is set
};

[[noreturn]] void FailToReadPath(sys::Error error) {
  throw Ovr::OvrException("Error Reading Module Path [" + std::to_string(error) + "]", Ovr::kCodeModule);
}

// In the process's code page.
std::string ReadModulePath() {
  sys::ModuleReference module;
  if (sys::ReferenceOwnModule(module) != sys::kOk) FailToReadPath(sys::kErrorInvalidHandle);

  std::array<char, kModulePathCapacity> path{};
  // Only the last-error code tells that the path was cut, and success leaves an older one standing.
  sys::ClearLastError();
  if (sys::GetModulePath(module.Get(), path) == 0) FailToReadPath(sys::kErrorInvalidHandle);
  if (const sys::Error error = sys::LastError()) FailToReadPath(error);
  return path.data();
}

sys::Error CodePageToUtf8(const std::string& text, std::string& converted) {
  std::u16string wide;
  if (const sys::Error error = sys::CodePageToUtf16(text, wide)) return error;
  auto utf8 = ToUtf8(wide);
  if (!utf8) return sys::kErrorInvalidParameter;
  converted = std::move(*utf8);
  return sys::kOk;
}

// From the first translation that has the key, as UTF-8. Empty on any failure.
std::string ReadVersionString(const std::string& path, const char* key) {
  std::vector<uint8_t> resource;
  try {
    if (sys::ReadVersionResource(path, resource) != sys::kOk) return {};
  } catch (const std::bad_alloc&) {
    // The resource claims more than can be had: a value that cannot be read, like a missing one.
    return {};
  }
  const auto list = sys::QueryVersionValue(resource, R"(\VarFileInfo\Translation)");
  if (!list) return {};

  const ByteView translations(*list);
  for (size_t offset = 0; const auto entry = translations.Read<Translation>(offset); offset += sizeof(Translation)) {
    std::array<char, kSubBlockCapacity> subBlock;
    std::snprintf(subBlock.data(), subBlock.size(), R"(\StringFileInfo\%04x%04x\%s)", entry->language, entry->codePage,
                  key);
    if (const auto value = sys::QueryVersionValue(resource, subBlock.data())) {
      std::string text;
      CodePageToUtf8({value->begin(), std::find(value->begin(), value->end(), 0)}, text);
      return text;
    }
  }
  return {};
}

std::string FileNameOf(const std::string& path) {
  // Converted first: in a double-byte code page, half of a character can look like a backslash.
  std::string converted;
  if (const sys::Error error = CodePageToUtf8(path, converted)) {
    throw std::system_error(static_cast<int>(error), std::system_category());
  }
  return converted.substr(converted.find_last_of("\\/") + 1);
}

std::string SdkVersionText() {
  std::string text;
  for (const uint16_t part : kSdkVersion) text.append(text.empty() ? "" : ".").append(std::to_string(part));
  return text;
}

std::string BuildProperties() {
  const std::string path = ReadModulePath();
  const std::string version = ReadVersionString(path, "ProductVersion");
  const std::string vendor = ReadVersionString(path, "CompanyName");
  const std::string product = ReadVersionString(path, "ProductName");
  const std::string description = ReadVersionString(path, "FileDescription");
  const std::string copyright = ReadVersionString(path, "LegalCopyright");

  const nlohmann::ordered_json body = {
      {"filename", FileNameOf(path)},    {"is_debug_build", false},        {"is_debug_runtime", false},
      {"is_static_runtime", true},       {"product_copyright", copyright}, {"product_description", description},
      {"product_name", product},         {"product_vendor", vendor},       {"product_version", version},
      {"sdk_version", SdkVersionText()},
  };
  const nlohmann::ordered_json document = {
      {"schema_type", "module_properties"}, {"schema_revision", 1}, {"body", body}};
  // Pure ASCII reads the same in UTF-8 and in every code page.
  return document.dump(1, '\t', /*ensure_ascii=*/true) + '\n';
}

}  // namespace

const char* GetDllProperties() {
  auto& properties = ProcessWide<Properties>();
  const std::lock_guard lock(properties.mutex);
  if (properties.text.empty()) properties.text = BuildProperties();
  return properties.text.c_str();
}
