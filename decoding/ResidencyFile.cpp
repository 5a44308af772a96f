// The file in which PCH readings outlive the process. Every process of the same folder shares it; the last save wins.
#include <algorithm>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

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

// Readers see the old content or the new, whole, even if this process dies or another one saves at the same time.
void ReplaceFile(const fs::path& path, const std::string& content) {
  fs::path temporary = path;
  temporary += "." + FormatHex(std::random_device()()) + ".tmp";
  sys::Error error = sys::kOk;
  std::ofstream file = sys::OpenFileForWriting(temporary, error);
  if (!file) return;
  file << content;
  file.close();
  std::error_code failure;
  if (file) fs::rename(temporary, path, failure);
  if (!file || failure) fs::remove(temporary, failure);
}

}  // namespace

std::optional<fs::path> GetLpmResidencyFilePath() {
  const std::optional<fs::path> executable = sys::ExecutablePath();
  if (!executable) return std::nullopt;
  return executable->parent_path() / "LpmResidencyData.json";
}

void ResidencyStore::LoadLpmResidencyData() {
  try {
    const std::optional<fs::path> path = GetLpmResidencyFilePath();
    if (!path) return;
    std::ifstream file = OpenInputFile(*path);
    if (!file) return;
    const Json document = Json::parse(file);
    if (!document.contains(kMetrics) || !document[kMetrics].is_array()) return;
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
  } catch (const std::exception&) {
    // What was read before the damage stays; the other counters start afresh.
  }
}

void ResidencyStore::SaveLpmResidencyData() const {
  Json metrics = Json::array();
  for (const auto& [name, slot] : m_PchSlotNames) {
    const PchReading& reading = m_Pch[slot];
    if (reading.milliseconds == 0 && reading.counter == 0) continue;
    metrics.push_back({{kName, name}, {kIndex, slot}, {kTimestamp, reading.milliseconds}, {kCounter, reading.counter}});
  }
  const Json document = {{kMetrics, std::move(metrics)}, {"LastUpdated", sys::WallClock()}};
  const std::string content = document.dump(kIndentation);
  if (const std::optional<fs::path> path = GetLpmResidencyFilePath()) ReplaceFile(*path, content);
}
