#include "DebugConf.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "DebugTrace.h"
#include "OsMemory.h"
#include "SystemFiles.h"
#include "SystemModule.h"
#include "Text.h"

// What the file says about one module. A key that it does not set is empty.
struct DebugConfEntry_t {
  std::string moduleName;
  std::optional<uint32_t> levels;
  std::optional<uint32_t> outputs;
  std::optional<uint32_t> format;
  std::optional<uint32_t> flags;
  std::optional<bool> flushSharedLog;
  LogStream log;  // opened on first use
  std::optional<std::string> fileName;
};

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr size_t kMaxPathBytes = 1024;
constexpr size_t kMaxLine = 255;
constexpr size_t kMaxName = 63;
constexpr size_t kCodeLength = 2;

struct Code {
  std::string_view text;
  uint32_t bit;
};

constexpr Code kLevelCodes[] = {{"En", TRACE_ENTRY}, {"In", TRACE_INFO},  {"Pa", TRACE_PARAM},
                                {"Wa", TRACE_WARN},  {"Er", TRACE_ERROR}, {"Ex", TRACE_EXIT}};
constexpr Code kOutputCodes[] = {{"Co", kOutputConsole}, {"Fi", kOutputFiles}, {"In", kOutputCallback}};
constexpr Code kFormatCodes[] = {
    {"Fn", kFormatFunction}, {"Ln", kFormatLine}, {"Ti", kFormatTime}, {"Td", kFormatTags}};
constexpr Code kFlagCodes[] = {
    {"Sy", kFlagFlushModuleLog}, {"Lo", kFlagLevelsLocked}, {"Tr", kFlagDeferred}, {"Lg", kFlagWriteModuleLog}};

struct CodeKey {
  std::string_view name;
  std::span<const Code> codes;
  std::optional<uint32_t> DebugConfEntry_t::*value;
  bool ignoresOddCharacter = false;
};

constexpr CodeKey kCodeKeys[] = {{"TraceType", kLevelCodes, &DebugConfEntry_t::levels, true},
                                 {"OutputType", kOutputCodes, &DebugConfEntry_t::outputs},
                                 {"TraceFormatType", kFormatCodes, &DebugConfEntry_t::format},
                                 {"DebugFlagsType", kFlagCodes, &DebugConfEntry_t::flags}};

std::optional<uint32_t> ParseCodes(std::string_view text, const CodeKey& key) {
  uint32_t value = 0;
  for (; text.size() >= kCodeLength; text.remove_prefix(kCodeLength)) {
    const std::string_view word = text.substr(0, kCodeLength);
    uint32_t bits = 0;
    for (const Code& code : key.codes) {
      if (word == code.text || word == "Al") bits |= code.bit;
    }
    if (bits == 0 && word != "No") return std::nullopt;
    value = bits == 0 ? 0 : value | bits;
  }
  if (!text.empty() && !key.ignoresOddCharacter) return std::nullopt;
  return value;
}

Status_t SetKey(DebugConfEntry_t& entry, std::string_view key, std::string_view value) {
  if (key == "FileName") {
    entry.fileName = value.substr(0, kMaxName);
    return STATUS_SUCCESS;
  }
  if (key == "SyncFlag") {
    if (entry.moduleName == kGlobal) entry.flushSharedLog = value == "Y";
    return STATUS_SUCCESS;
  }
  const auto* codeKey = std::ranges::find(kCodeKeys, key, &CodeKey::name);
  if (codeKey == std::end(kCodeKeys)) return STATUS_FAILURE;
  entry.*codeKey->value = ParseCodes(value, *codeKey);
  return entry.*codeKey->value ? STATUS_SUCCESS : STATUS_FAILURE;
}

// Windows editors put a byte-order mark in front of UTF-8 text.
void SkipByteOrderMark(std::istream& file) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  std::string start(kMark.size(), '\0');
  if (file.read(start.data(), std::ssize(start)) && start == kMark) return;
  file.clear();
  file.seekg(0);
}

// The name made absolute and normal. Nothing when it does not convert to a path, which MinGW may refuse for a byte
// outside the code page.
std::optional<std::filesystem::path> NormalPath(const std::string& fileName) {
  try {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(fileName, error).lexically_normal();
    if (!error) return path;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A file named in two ways is one file: by the path where both names have one, the same once made absolute and normal
// or, once it exists, the same file on disk (another case on Windows, a link); by the text otherwise. So the same
// relative name in another current folder is another file.
bool IsSameFile(const std::string& fileName, const std::optional<std::filesystem::path>& path,
                const std::string& otherName, const std::optional<std::filesystem::path>& otherPath) {
  if (!path || !otherPath) return fileName == otherName;
  std::error_code ignored;
  return *path == *otherPath || std::filesystem::equivalent(*path, *otherPath, ignored);
}

// The next line without its white space. What lies beyond the length limit counts as a further line.
bool NextLine(std::istream& file, std::string& line) {
  line.clear();
  size_t length = 0;
  for (char character = 0; length < kMaxLine && character != '\n' && file.get(character); ++length) {
    if (kWhiteSpace.find(character) == std::string_view::npos) line += character;
  }
  return length != 0;
}

// Takes the text before the next `separator`, and the separator, off the front of `line`.
std::optional<std::string_view> TakeField(std::string_view& line, char separator) {
  const size_t end = line.find(separator);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end + 1);
  return field;
}

int32_t CompareEntries(const void* sought, const void* held) {
  return CompareString(static_cast<const DebugConfEntry_t*>(sought)->moduleName.c_str(),
                       static_cast<const DebugConfEntry_t*>(held)->moduleName.c_str());
}

}  // namespace

void DebugConf::Read() {
  if (CatchNoMemory([this] { return ReadFile(); }) != STATUS_SUCCESS) Clear();
}

Status_t DebugConf::ReadFile() {
  const auto executable = sys::ExecutablePath();
  if (!executable || !executable->has_parent_path()) return STATUS_SUCCESS;
  const std::filesystem::path path = executable->parent_path() / "debug.conf";
  if (path.native().size() >= kMaxPathBytes) return STATUS_SUCCESS;
  sys::Error ignored = sys::kOk;
  std::ifstream file = sys::OpenFileForReading(path, ignored);
  if (!file) return STATUS_SUCCESS;

  SkipByteOrderMark(file);
  Status_t status = InitLinkedList("DebugConfList", CompareEntries, m_DebugConfList);
  for (std::string line; status == STATUS_SUCCESS && NextLine(file, line);) status = ReadLine(line);
  return status;
}

// Module:Key<Value>
Status_t DebugConf::ReadLine(std::string_view line) {
  if (line.empty() || line.starts_with('#') || line == "[PACKAGES]" || line == "[GLOBAL]") return STATUS_SUCCESS;
  const auto moduleName = TakeField(line, ':');
  const auto key = TakeField(line, '<');
  const auto value = TakeField(line, '>');
  if (!moduleName || !key || !value) return STATUS_FAILURE;
  DebugConfEntry_t* entry = FindOrAdd(*moduleName);
  return entry != nullptr ? SetKey(*entry, *key, *value) : STATUS_NO_MEMORY;
}

DebugConfEntry_t* DebugConf::Find(std::string_view moduleName) const {
  const auto found = m_EntriesByName.find(moduleName.substr(0, kMaxName));
  return found != m_EntriesByName.end() ? found->second : nullptr;
}

DebugConfEntry_t* DebugConf::FindOrAdd(std::string_view moduleName) {
  if (DebugConfEntry_t* known = Find(moduleName)) return known;
  auto entry = std::make_unique<DebugConfEntry_t>();
  entry->moduleName = moduleName.substr(0, kMaxName);
  // The index first: should the list refuse the entry, the index loses it again and nothing is left behind.
  const auto indexed = m_EntriesByName.emplace(entry->moduleName, entry.get()).first;
  if (Insert(m_DebugConfList.get(), entry.get()) != STATUS_SUCCESS) {
    m_EntriesByName.erase(indexed);
    return nullptr;
  }
  return entry.release();
}

Status_t DebugConf::ApplyEntry(DebugConfEntry_t* entry, DebugSettings& settings, LogStream& log) {
  if (entry == nullptr) return STATUS_SUCCESS;
  settings.levels = entry->levels.value_or(settings.levels);
  settings.outputs = entry->outputs.value_or(settings.outputs);
  settings.format = entry->format.value_or(settings.format);
  if (entry->flags) settings.flags = (settings.flags & kFlagFlushSharedLog) | *entry->flags;
  if (entry->flushSharedLog.value_or(false)) settings.flags |= kFlagFlushSharedLog;
  if (!entry->fileName) return STATUS_SUCCESS;

  if (!entry->log) {
    const Status_t status = OpenLog(*entry->fileName, entry->log);
    if (status != STATUS_SUCCESS) return status;
  }
  log = entry->log;
  return STATUS_SUCCESS;
}

Status_t DebugConf::OpenLog(const std::string& fileName, LogStream& log) {
  const std::optional<std::filesystem::path> path = NormalPath(fileName);
  for (const OpenLogFile& opened : m_OpenLogs) {
    if (IsSameFile(fileName, path, opened.fileName, opened.path)) {
      log = opened.stream;
      return STATUS_SUCCESS;
    }
  }
  const bool written = WasWritten(fileName, path);
  std::FILE* stream = osFileOpen(fileName.c_str(), written ? "a" : "w");
  if (stream == nullptr) return STATUS_FAILURE;
  LogStream added(stream, [](std::FILE* file) { std::fclose(file); });
  if (!written) m_WrittenLogs.push_back({fileName, path});
  m_OpenLogs.push_back({fileName, path, added});
  log = std::move(added);
  return STATUS_SUCCESS;
}

bool DebugConf::WasWritten(const std::string& fileName, const std::optional<std::filesystem::path>& path) const {
  return std::ranges::any_of(m_WrittenLogs, [&](const WrittenLogFile& written) {
    return IsSameFile(fileName, path, written.fileName, written.path);
  });
}

Status_t DebugConf::Apply(std::string_view moduleName, DebugSettings& settings) {
  if (moduleName != kGlobal) {
    const Status_t status = ApplyEntry(Find(moduleName), settings, settings.moduleLog);
    if (status != STATUS_SUCCESS) return status;
  }
  return ApplyEntry(Find(kGlobal), settings, settings.sharedLog);
}

void DebugConf::Clear() {
  m_EntriesByName.clear();
  m_OpenLogs.clear();
  if (!m_DebugConfList) return;
  void* entry = nullptr;
  while (m_DebugConfList->operations.Pop(m_DebugConfList.get(), &entry) == STATUS_SUCCESS) {
    delete static_cast<DebugConfEntry_t*>(entry);
  }
  m_DebugConfList.reset();
}
