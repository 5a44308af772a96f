// The file in which PCH readings outlive the process. Every process of the same folder shares it; the last save wins.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "DebugTrace.h"
#include "InputFile.h"
#include "ProcessState.h"
#include "ResidencyStore.h"
#include "SystemClock.h"
#include "SystemFiles.h"
#include "SystemModule.h"
#include "Text.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

constexpr const char* kFileName = "LpmResidencyData.json";
constexpr const char* kMetrics = "LpmResidencyMetrics";
constexpr const char* kLastUpdated = "LastUpdated";
constexpr const char* kIndex = "Index";
constexpr const char* kName = "MetricName";
constexpr const char* kTimestamp = "PrevTimeStamp";
constexpr const char* kCounter = "PrevCounterVal";

// What a save writes is always small enough to be read again: a name takes at most six bytes for each of its own (a
// control character is written as \u00XX), and everything else of an entry or of the document fits into the rest.
constexpr size_t kMostEscapedBytesPerByte = 6;
constexpr size_t kEntryFrameBytes = 256;
constexpr size_t kMaxSavedBytes =
    ResidencyStore::kPchSlots * (ResidencyStore::kMaxNameBytes * kMostEscapedBytesPerByte + kEntryFrameBytes) +
    kEntryFrameBytes;
static_assert(kMaxSavedBytes <= ResidencyStore::kMaxFileBytes);

// A temporary file is the file's name, a dot, this many lower-case hexadecimal digits, and the end.
constexpr size_t kTemporaryDigits = 16;
constexpr std::string_view kTemporaryEnd = ".tmp";

// The JSON library would cast a floating-point number without looking at its range.
uint64_t ToUnsigned(const Json& number) {
  if (number.is_number_float()) {
    const auto value = number.get<double>();
    if (value < 0 || value >= 0x1p64) throw std::out_of_range("not an unsigned number");
  }
  return number.get<uint64_t>();
}

// The file is read event by event, into values without members: a parsed document of nested values would allocate
// when it is destroyed, and so end the process when memory is short.
class StoredDocument {
 public:
  // An element of the readings' array: the members that the store knows, the last of each name. A value that has
  // members of its own stands as an empty array, which no member may be.
  struct Metric {
    std::optional<Json> index, timestamp, counter, name;
  };

  [[nodiscard]] bool HasMetrics() const { return m_IsObject && m_MetricsFound; }
  [[nodiscard]] const std::vector<Metric>& Metrics() const { return m_Metrics; }
  // Whether it has the two members that a save writes, and no others.
  [[nodiscard]] bool IsSaved() const { return HasMetrics() && m_Stamped && m_TopMembers == 2; }

  // The reader's events.
  bool null() { return Value(Json()); }
  bool boolean(bool value) { return Value(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return Value(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return Value(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string& /*text*/) { return Value(Json(value)); }
  bool string(std::string& value) { return Value(Json(std::move(value))); }
  bool binary(Json::binary_t& /*value*/) { return Value(Json()); }
  bool start_object(size_t /*members*/) { return Open(true); }
  bool start_array(size_t /*elements*/) { return Open(false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& name) {
    if (!m_SkipFrom) m_Key = std::move(name);
    return true;
  }
  bool parse_error(size_t /*position*/, const std::string& /*token*/, const nlohmann::detail::exception& /*error*/) {
    return false;
  }

 private:
  // How many values hold the current one.
  enum Depth : int { kDocument = 1, kMetricsArray, kMetric, kMember };

  std::optional<Json>* Member() {
    Metric& metric = m_Metrics.back();
    if (m_Key == kIndex) return &metric.index;
    if (m_Key == kTimestamp) return &metric.timestamp;
    if (m_Key == kCounter) return &metric.counter;
    if (m_Key == kName) return &metric.name;
    return nullptr;
  }

  // A member of the document: a later one of the same name replaces an earlier one.
  void TopMember(bool isArray, bool isStamp) {
    ++m_TopMembers;
    if (m_Key == kMetrics) {
      m_MetricsFound = isArray;
      m_Metrics.clear();
    } else if (m_Key == kLastUpdated) {
      m_Stamped = isStamp;
    }
  }

  bool Value(Json value) {
    if (m_SkipFrom) return true;
    if (m_Depth == kDocument - 1) {
      m_IsObject = false;
    } else if (m_Depth == kDocument && m_IsObject) {
      TopMember(false, value.is_number_integer());
    } else if (m_Depth == kMetric) {
      if (std::optional<Json>* member = Member()) *member = std::move(value);
    }
    return true;
  }

  bool Open(bool isObject) {
    ++m_Depth;
    if (m_SkipFrom) return true;
    bool wanted = false;
    if (m_Depth == kDocument) {
      m_IsObject = wanted = isObject;
    } else if (m_Depth == kMetricsArray) {
      TopMember(!isObject, false);
      wanted = m_Key == kMetrics && !isObject;
    } else if (m_Depth == kMetric) {
      if (isObject) m_Metrics.emplace_back();
      wanted = isObject;
    } else if (std::optional<Json>* member = Member()) {
      *member = Json::array();
    }
    if (!wanted) m_SkipFrom = m_Depth;
    return true;
  }

  bool Close() {
    --m_Depth;
    if (m_SkipFrom && m_Depth < *m_SkipFrom) m_SkipFrom.reset();
    return true;
  }

  int m_Depth = 0;
  std::optional<int> m_SkipFrom;  // the depth of a value whose insides do not matter
  std::string m_Key;
  bool m_IsObject = false;
  bool m_MetricsFound = false;
  bool m_Stamped = false;
  size_t m_TopMembers = 0;
  std::vector<Metric> m_Metrics;
};

// A temporary file of the store's form that was read and found to hold no document of the store, as it was then.
struct ForeignFile {
  uint64_t bytes = 0;
  int64_t written = 0;  // as the listing gives it
  bool operator==(const ForeignFile&) const = default;
};
using ForeignFiles = std::map<fs::path::string_type, ForeignFile>;  // by name

// Kept for the process, so that a later start of the telemetry does not read them again either. By folder, as the last
// search of each found them.
struct ForeignTemporaryFiles {
  std::mutex mutex;
  std::map<fs::path::string_type, ForeignFiles> byFolder;
};

// For traces only: the folder of the host may have a name that is not valid Unicode.
std::string Shown(const fs::path& path) {
  try {
    return PathToUtf8(path);
  } catch (const std::system_error&) {
    return "(a path that is not valid Unicode)";
  }
}

fs::path TemporaryPathFor(const fs::path& path) {
  std::random_device random;
  const uint64_t token = (uint64_t{random()} << 32) | random();
  std::array<char, kTemporaryDigits + 1> digits;
  std::snprintf(digits.data(), digits.size(), "%016llx", static_cast<unsigned long long>(token));
  fs::path temporary = path;
  temporary += "." + std::string(digits.data(), kTemporaryDigits) + std::string(kTemporaryEnd);
  return temporary;
}

// Compared in the system's own form of names, which need not convert to UTF-8.
bool IsTemporaryName(const fs::path::string_type& name, const fs::path::string_type& fileName) {
  using Char = fs::path::value_type;
  const size_t start = fileName.size() + 1;
  if (name.size() != start + kTemporaryDigits + kTemporaryEnd.size()) return false;
  if (name.compare(0, fileName.size(), fileName) != 0 || name[fileName.size()] != Char('.')) return false;
  const auto isDigit = [](Char c) { return (c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')); };
  if (!std::all_of(name.begin() + start, name.begin() + start + kTemporaryDigits, isDigit)) return false;
  return std::equal(kTemporaryEnd.begin(), kTemporaryEnd.end(), name.end() - kTemporaryEnd.size(),
                    [](char wanted, Char c) { return Char(wanted) == c; });
}

// Whether the file holds a whole document of the store; nothing when it cannot be opened. Under Wine a symbolic link
// of the host's system looks like the file that it points to, and removing it would remove that file; but such a file
// is not one of these. Nor is one that is larger than any save writes, or grows larger while it is read, and it is read
// no further.
std::optional<bool> HoldsStoredDocument(const fs::path& path) {
  sys::Error error = sys::kOk;
  std::ifstream file = sys::OpenFileForReading(path, error);
  if (!file) return std::nullopt;
  const InputFileRead read = ReadInputFile(file, kMaxSavedBytes);
  switch (read.outcome) {
    case InputFileRead::Outcome::kRead:
      break;
    case InputFileRead::Outcome::kTooLarge:
    case InputFileRead::Outcome::kUnreadable:
      return false;
  }
  StoredDocument document;
  return Json::sax_parse(read.bytes, &document) && document.IsSaved();
}

// The size and time of a file that may have been left by a save: a regular file, no link, that nobody has written since
// `oldest`, and no larger than any save writes. Nothing for any other. The listing tells it all, so that a folder of
// many such files costs one listing and not a question about each.
std::optional<ForeignFile> StaleCandidate(const sys::DirectoryEntry& candidate, int64_t oldest) {
  if (candidate.kind != sys::DirectoryEntry::Kind::kFile) return std::nullopt;
  if (candidate.written >= oldest || candidate.bytes > kMaxSavedBytes) return std::nullopt;
  return ForeignFile{candidate.bytes, candidate.written};
}

// Files carry the real time, which the simulated wall clock does not keep; so their age is measured on the standard
// library's clock, in the listing's units.
int64_t FileClockNow() {
  return std::chrono::duration_cast<sys::WallClockTicks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Readers see the old content or the new, whole, even if this process dies or another one saves at the same time.
void ReplaceFile(const TraceModule& trace, const fs::path& path, const std::string& content) {
  // Declared before the stream, so that the file is closed when it goes, also when an exception passes.
  struct Temporary {
    fs::path path;
    bool renamed = false;
    ~Temporary() {
      std::error_code ignored;
      if (!renamed) fs::remove(path, ignored);
    }
  } temporary = {TemporaryPathFor(path)};
  sys::Error error = sys::kOk;
  std::ofstream file = sys::OpenFileForWriting(temporary.path, error);
  if (!file) {
    TRACE(trace, TRACE_ERROR, "\n The residency file %s cannot be written: error %u", Shown(temporary.path).c_str(),
          static_cast<unsigned>(error));
    return;
  }
  errno = 0;
  file << content;
  file.close();
  if (!file) {
    const int writeError = errno;
    TRACE(trace, TRACE_ERROR, "\n The residency file %s could not be written whole: errno %d, %s",
          Shown(temporary.path).c_str(), writeError, std::generic_category().message(writeError).c_str());
    return;
  }
  std::error_code failure;
  fs::rename(temporary.path, path, failure);
  temporary.renamed = !failure;
  if (failure) {
    TRACE(trace, TRACE_ERROR, "\n The residency file %s cannot be replaced: error %d, %s", Shown(path).c_str(),
          failure.value(), failure.message().c_str());
  }
}

}  // namespace

std::optional<fs::path> GetLpmResidencyFilePath() {
  const std::optional<fs::path> executable = sys::ExecutablePath();
  if (!executable) return std::nullopt;
  return executable->parent_path() / kFileName;
}

// A file that is not there is no failure; one that cannot even be examined is, and is traced. The bytes are read at
// once, no further than the bound, so that a file that grows while it is read costs no more than a larger one.
ResidencyStore::Load ResidencyStore::ReadForLoad(const TraceModule& trace, const fs::path& path, std::string& content) {
  std::error_code failure;
  const fs::file_type type = fs::status(path, failure).type();
  if (type == fs::file_type::not_found) {
    // Windows' C runtime says so also of a path that is too long. The folder of the running host is there, unless its
    // path cannot be examined either.
    std::error_code folderFailure;
    if (fs::is_directory(path.parent_path(), folderFailure)) return Load::kNoFile;
    failure = folderFailure ? folderFailure : std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (failure) {
    // The path may be long enough to fill the record, so the error comes first.
    TRACE(trace, TRACE_ERROR, "\n The residency file cannot be examined, error %d (%s): %s", failure.value(),
          failure.message().c_str(), Shown(path).c_str());
    return Load::kUnreadable;
  }
  sys::Error error = sys::kOk;
  std::ifstream file = OpenInputFile(path, &error);
  if (!file) {
    TRACE(trace, TRACE_ERROR, "\n The residency file %s cannot be opened: error %u", Shown(path).c_str(),
          static_cast<unsigned>(error));
    return Load::kUnreadable;
  }
  InputFileRead read = ReadInputFile(file, kMaxFileBytes);
  switch (read.outcome) {
    case InputFileRead::Outcome::kRead:
      content = std::move(read.bytes);
      return Load::kDone;
    case InputFileRead::Outcome::kTooLarge:
      TRACE(trace, TRACE_ERROR, "\n The residency file %s is larger than %u bytes, and is not read",
            Shown(path).c_str(), static_cast<unsigned>(kMaxFileBytes));
      return Load::kUnreadable;
    case InputFileRead::Outcome::kUnreadable:
      TRACE(trace, TRACE_ERROR, "\n The residency file %s cannot be read", Shown(path).c_str());
      return Load::kUnreadable;
  }
  return Load::kUnreadable;
}

ResidencyStore::Load ResidencyStore::LoadLpmResidencyData(PchState& pch) const {
  const std::optional<fs::path> path = GetLpmResidencyFilePath();
  if (!path) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file cannot be found: error %u",
          static_cast<unsigned>(sys::LastError()));
    return Load::kUnreadable;
  }
  std::string content;
  if (const Load read = ReadForLoad(m_Trace, *path, content); read != Load::kDone) return read;

  const std::string shown = Shown(*path);
  // A file that is not whole gives nothing. A damaged element ends the load, and what came before it is taken.
  StoredDocument document;
  if (!Json::sax_parse(content, &document)) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file %s is damaged: it is no whole JSON text", shown.c_str());
    return Load::kDone;
  }
  if (!document.HasMetrics()) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file %s holds no readings", shown.c_str());
    return Load::kDone;
  }
  std::bitset<kPchSlots> namedByFile;
  try {
    for (const StoredDocument::Metric& metric : document.Metrics()) {
      if (!metric.index || !metric.timestamp || !metric.counter) continue;
      const auto index = metric.index->get<double>();
      if (index < 0 || index >= kPchSlots) continue;
      const auto slot = static_cast<uint8_t>(index);
      const PchReading reading = {ToUnsigned(*metric.timestamp), static_cast<uint32_t>(ToUnsigned(*metric.counter))};
      if (metric.name) {
        TakeStoredMetric(shown, pch, namedByFile, slot, metric.name->get_ref<const std::string&>(), reading);
      } else {
        pch.readings[slot] = reading;
      }
    }
  } catch (const Json::exception& damage) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file %s is damaged: %s", shown.c_str(), damage.what());
  } catch (const std::out_of_range& damage) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file %s is damaged: %s", shown.c_str(), damage.what());
  }
  return Load::kDone;
}

// A slot keeps the name that it has, from this process or from the file, and a name keeps the first slot that the file
// gives it: otherwise two names would share one reading. Names that no save would write are not taken either.
void ResidencyStore::TakeStoredMetric(const std::string& shownPath, PchState& pch, std::bitset<kPchSlots>& namedByFile,
                                      uint8_t slot, const std::string& name, PchReading reading) const {
  if (name.size() > kMaxNameBytes) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file %s names slot %u with %zu bytes, which are too many",
          shownPath.c_str(), static_cast<unsigned>(slot), name.size());
    return;
  }
  const auto owns = [slot](const auto& entry) { return entry.second == slot; };
  if (const auto owner = std::ranges::find_if(pch.names, owns); owner != pch.names.end() && owner->first != name) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file %s gives slot %u to %s, which belongs to %s", shownPath.c_str(),
          static_cast<unsigned>(slot), name.c_str(), owner->first.c_str());
    return;
  }
  if (const auto known = pch.names.find(name); known != pch.names.end() && namedByFile.test(known->second)) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file %s names %s again, for slot %u", shownPath.c_str(), name.c_str(),
          static_cast<unsigned>(slot));
    return;
  }
  pch.names.insert_or_assign(name, slot);
  pch.count = std::max(pch.count, static_cast<uint8_t>(slot + 1));
  pch.readings[slot] = reading;
  namedByFile.set(slot);
}

// Another process of the same folder may be saving at this moment: only a file that nobody has written for a while
// is taken away. The folder is searched at most once in that while, since saves come with every reading. Only what
// the store itself wrote goes: a file of the temporaries' form, not a link, that holds a document of the store. One
// that holds anything else is read again only once its size or time has changed, since a folder may hold many. The
// listing tells the kind, size and time of each file, so a search opens only the files that it does not know.
void ResidencyStore::RemoveStaleTemporaryFiles(const fs::path& path) {
  const int64_t now = sys::WallClock();
  constexpr int64_t kStaleTicks = kStaleTemporarySeconds * sys::kWallClockTicksPerSecond;
  if (m_LastStaleSearch && now - *m_LastStaleSearch < kStaleTicks) return;
  m_LastStaleSearch = now;

  // The standard library's listing would end the process when memory runs out.
  std::vector<sys::DirectoryEntry> entries;
  if (sys::ListDirectory(path.parent_path(), entries) != sys::kOk) return;
  const fs::path::string_type fileName = path.filename().native();
  const int64_t oldest = FileClockNow() - kStaleTicks;
  auto& known = ProcessWide<ForeignTemporaryFiles>();
  const auto lock = LockUnlessOrphaned(known.mutex);
  if (!lock) return;
  const ForeignFiles& before = known.byFolder[path.parent_path().native()];
  // Only what is still in the folder is remembered. It takes the place of the old memory once it is whole.
  ForeignFiles foreign;
  for (const sys::DirectoryEntry& entry : entries) {
    const fs::path::string_type& name = entry.name.native();
    if (!IsTemporaryName(name, fileName)) continue;
    const std::optional<ForeignFile> seen = StaleCandidate(entry, oldest);
    if (!seen) continue;
    if (const auto same = before.find(name); same != before.end() && same->second == *seen) {
      foreign.insert(*same);
      continue;
    }
    const fs::path candidate = path.parent_path() / entry.name;
    const std::optional<bool> isStored = HoldsStoredDocument(candidate);
    if (!isStored) continue;
    if (!*isStored) {
      foreign.emplace(name, *seen);
      continue;
    }
    std::error_code ignored;
    fs::remove(candidate, ignored);
  }
  known.byFolder[path.parent_path().native()] = std::move(foreign);
}

// The text is what the JSON library writes with four blanks of indentation, keys in order; only the names go through
// the library, which escapes them and refuses one that is not valid UTF-8. A document of nested values would allocate
// when it is destroyed, and so end the process when memory is short.
void ResidencyStore::SaveLpmResidencyData() {
  std::string metrics;
  for (const auto& [name, slot] : m_Pch.names) {
    const PchReading& reading = m_Pch.readings[slot];
    if (reading.milliseconds == 0 && reading.counter == 0) continue;
    metrics += metrics.empty() ? "\n" : ",\n";
    metrics += "        {\n            \"" + std::string(kIndex) + "\": " + std::to_string(slot) + ",\n";
    metrics += "            \"" + std::string(kName) + "\": " + Json(name).dump() + ",\n";
    metrics += "            \"" + std::string(kCounter) + "\": " + std::to_string(reading.counter) + ",\n";
    metrics +=
        "            \"" + std::string(kTimestamp) + "\": " + std::to_string(reading.milliseconds) + "\n        }";
  }
  const std::string content = "{\n    \"" + std::string(kLastUpdated) + "\": " + std::to_string(sys::WallClock()) +
                              ",\n    \"" + std::string(kMetrics) + "\": [" + metrics +
                              (metrics.empty() ? "]\n}" : "\n    ]\n}");
  const std::optional<fs::path> path = GetLpmResidencyFilePath();
  if (!path) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file cannot be found: error %u",
          static_cast<unsigned>(sys::LastError()));
    return;
  }
  RemoveStaleTemporaryFiles(*path);
  ReplaceFile(m_Trace, *path, content);
}
