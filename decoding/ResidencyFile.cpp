// The file in which PCH readings outlive the process. Every process of the same folder shares it; the last save wins.
#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

#include "DebugTrace.h"
#include "InputFile.h"
#include "ResidencyStore.h"
#include "SystemClock.h"
#include "SystemFiles.h"
#include "SystemModule.h"
#include "Text.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

constexpr const char* kMetrics = "LpmResidencyMetrics";
constexpr const char* kIndex = "Index";
constexpr const char* kName = "MetricName";
constexpr const char* kTimestamp = "PrevTimeStamp";
constexpr const char* kCounter = "PrevCounterVal";
constexpr int kIndentation = 4;

// The JSON library would cast a floating-point number without looking at its range.
uint64_t ToUnsigned(const Json& number) {
  if (number.is_number_float()) {
    const auto value = number.get<double>();
    if (value < 0 || value >= 0x1p64) throw std::out_of_range("not an unsigned number");
  }
  return number.get<uint64_t>();
}

constexpr std::string_view kTemporaryEnd = ".tmp";

std::string TemporaryStart(const fs::path& path) { return PathToUtf8(path.filename()) + "."; }

bool IsTemporaryOf(const std::string& name, const std::string& start) {
  if (!name.starts_with(start) || !name.ends_with(kTemporaryEnd)) return false;
  const std::string_view digits(name.data() + start.size(), name.size() - start.size() - kTemporaryEnd.size());
  return !digits.empty() && digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Readers see the old content or the new, whole, even if this process dies or another one saves at the same time.
void ReplaceFile(const TraceModule& trace, const fs::path& path, const std::string& content) {
  fs::path temporary = path;
  temporary += "." + FormatHex(std::random_device()()) + std::string(kTemporaryEnd);
  sys::Error error = sys::kOk;
  std::ofstream file = sys::OpenFileForWriting(temporary, error);
  if (!file) {
    TRACE(trace, TRACE_ERROR, "\n The residency file %s cannot be written: error %u", PathToUtf8(temporary).c_str(),
          static_cast<unsigned>(error));
    return;
  }
  file << content;
  file.close();
  std::error_code failure;
  if (file) {
    fs::rename(temporary, path, failure);
    if (failure) {
      TRACE(trace, TRACE_ERROR, "\n The residency file %s cannot be replaced: error %d, %s", PathToUtf8(path).c_str(),
            failure.value(), failure.message().c_str());
    }
  } else {
    TRACE(trace, TRACE_ERROR, "\n The residency file %s could not be written whole", PathToUtf8(temporary).c_str());
  }
  if (!file || failure) fs::remove(temporary, failure);
}

}  // namespace

std::optional<fs::path> GetLpmResidencyFilePath() {
  const std::optional<fs::path> executable = sys::ExecutablePath();
  if (!executable) return std::nullopt;
  return executable->parent_path() / "LpmResidencyData.json";
}

ResidencyStore::Load ResidencyStore::LoadLpmResidencyData() {
  const std::optional<fs::path> path = GetLpmResidencyFilePath();
  if (!path) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file cannot be found: error %u",
          static_cast<unsigned>(sys::LastError()));
    return Load::kUnreadable;
  }
  const std::string shown = PathToUtf8(*path);
  sys::Error error = sys::kOk;
  std::ifstream file = OpenInputFile(*path, &error);
  if (error == sys::kErrorFileNotFound || error == sys::kErrorPathNotFound) return Load::kNoFile;
  if (!file) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file %s cannot be opened: error %u", shown.c_str(),
          static_cast<unsigned>(error));
    return Load::kUnreadable;
  }
  const std::optional<uint64_t> size = InputFileSize(file);
  if (!size || *size > kMaxFileBytes) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file %s is larger than %u bytes, and is not read", shown.c_str(),
          static_cast<unsigned>(kMaxFileBytes));
    return Load::kUnreadable;
  }
  try {
    const Json document = Json::parse(file);
    if (!document.contains(kMetrics) || !document[kMetrics].is_array()) {
      TRACE(m_Trace, TRACE_ERROR, "\n The residency file %s holds no readings", shown.c_str());
      return Load::kDone;
    }
    for (const Json& metric : document[kMetrics]) {
      if (!metric.contains(kIndex) || !metric.contains(kTimestamp) || !metric.contains(kCounter)) continue;
      const auto index = metric[kIndex].get<double>();
      if (index < 0 || index >= kPchSlots) continue;
      const auto slot = static_cast<uint8_t>(index);
      m_Pch[slot] = {ToUnsigned(metric[kTimestamp]), static_cast<uint32_t>(ToUnsigned(metric[kCounter]))};
      if (!metric.contains(kName)) continue;
      m_PchSlotNames.insert_or_assign(metric[kName].get<std::string>(), slot);
      m_PchSlotCount = std::max(m_PchSlotCount, static_cast<uint8_t>(slot + 1));
    }
  } catch (const std::exception& damage) {
    // What was read before the damage stays; the other counters start afresh.
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file %s is damaged: %s", shown.c_str(), damage.what());
  }
  return Load::kDone;
}

// Another process of the same folder may be saving at this moment: only a file that nobody has written for a while
// is taken away. The folder is searched at most once in that while, since saves come with every reading.
void ResidencyStore::RemoveStaleTemporaryFiles(const fs::path& path) {
  const int64_t now = sys::WallClock();
  constexpr int64_t kStaleTicks = kStaleTemporarySeconds * sys::kWallClockTicksPerSecond;
  if (m_LastStaleSearch && now - *m_LastStaleSearch < kStaleTicks) return;
  m_LastStaleSearch = now;

  const std::string start = TemporaryStart(path);
  const auto oldest = fs::file_time_type::clock::now() - std::chrono::seconds(kStaleTemporarySeconds);
  std::error_code failure;
  for (fs::directory_iterator entry(path.parent_path(), failure), end; !failure && entry != end;
       entry.increment(failure)) {
    std::error_code ignored;
    if (!IsTemporaryOf(PathToUtf8(entry->path().filename()), start)) continue;
    if (!entry->is_regular_file(ignored) || entry->is_symlink(ignored)) continue;
    const fs::file_time_type written = entry->last_write_time(ignored);
    if (!ignored && written < oldest) fs::remove(entry->path(), ignored);
  }
}

void ResidencyStore::SaveLpmResidencyData() {
  Json metrics = Json::array();
  for (const auto& [name, slot] : m_PchSlotNames) {
    const PchReading& reading = m_Pch[slot];
    if (reading.milliseconds == 0 && reading.counter == 0) continue;
    metrics.push_back({{kName, name}, {kIndex, slot}, {kTimestamp, reading.milliseconds}, {kCounter, reading.counter}});
  }
  const Json document = {{kMetrics, std::move(metrics)}, {"LastUpdated", sys::WallClock()}};
  const std::string content = document.dump(kIndentation);
  const std::optional<fs::path> path = GetLpmResidencyFilePath();
  if (!path) {
    TRACE(m_Trace, TRACE_ERROR, "\n The residency file cannot be found: error %u",
          static_cast<unsigned>(sys::LastError()));
    return;
  }
  RemoveStaleTemporaryFiles(*path);
  ReplaceFile(m_Trace, *path, content);
}
