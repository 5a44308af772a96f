// Finding each region's decoder file, and handing it to the parser on first use.
#include <charconv>
#include <exception>
#include <filesystem>

#include "InputFile.h"
#include "TelemetryAggregatorConsumerLib.h"
#include "Text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultDirectory = R"(C:\Program Files\Corvane Corporation\Corvane(R)JHRDriver)";

struct DirectoryEntry {
  std::string name;
  DecoderFile file;
};

void AddIfDecoderFile(const fs::path& path, std::vector<DirectoryEntry>& entries) {
  try {
    std::string name = PathToUtf8(path.filename());
    const bool json = Contains(name, ".json");
    if (!json && !Contains(name, ".xml")) return;
    entries.push_back({std::move(name), {PathToUtf8(path), json ? DecoderFormat::Json : DecoderFormat::Xml}});
  } catch (const fs::filesystem_error&) {
    // A name that is not valid Unicode could not be opened again from its text.
  }
}

// In the order of the directory.
std::vector<DirectoryEntry> ListDecoderFiles(const std::string& directory) {
  std::vector<DirectoryEntry> entries;
  try {
    const fs::path path = PathFromUtf8(directory);
    if (!IsRealDirectory(path)) return entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) AddIfDecoderFile(entry.path(), entries);
  } catch (const fs::filesystem_error&) {
    // The regions whose files were not reached have none.
  }
  return entries;
}

// From a name like 0x1a2b_anything.
std::optional<uint32_t> GuidInName(std::string_view name) {
  constexpr std::string_view kPrefix = "0x";
  const size_t underscore = name.find('_');
  if (!name.starts_with(kPrefix) || underscore == std::string_view::npos) return std::nullopt;
  uint32_t guid = 0;
  const auto [end, error] = std::from_chars(name.data() + kPrefix.size(), name.data() + underscore, guid, 16);
  if (error != std::errc{} || end != name.data() + underscore) return std::nullopt;
  return guid;
}

}  // namespace

ULVStatus TelemetryAggregatorConsumerLib::SetDecoderDirectory(std::string_view directory) {
  m_DecoderDirectory = directory.empty() ? kDefaultDirectory : directory;
  m_DecoderCache.reset();
  return kULVSuccess;
}

void TelemetryAggregatorConsumerLib::ScanDecoderDirectory() {
  std::unordered_map<uint32_t, DecoderFile> cache;
  for (DirectoryEntry& entry : ListDecoderFiles(m_DecoderDirectory)) {
    if (const auto guid = GuidInName(entry.name)) cache.insert_or_assign(*guid, std::move(entry.file));
  }
  m_DecoderCache = std::move(cache);
}

DecoderFile TelemetryAggregatorConsumerLib::FindDecoderFileForGuid(uint32_t guid) {
  if (!m_DecoderCache) ScanDecoderDirectory();
  if (const auto cached = m_DecoderCache->find(guid); cached != m_DecoderCache->end()) return cached->second;
  // A file that is named otherwise, or came later, is known by the GUID's digits anywhere in its path.
  const std::string digits = FormatHex(guid);
  for (DirectoryEntry& entry : ListDecoderFiles(m_DecoderDirectory)) {
    if (Contains(entry.file.path, digits)) return std::move(entry.file);
  }
  return {};
}

ULVStatus TelemetryAggregatorConsumerLib::GetDecoderInfo(std::string& platformCode) const {
  platformCode = m_Parser ? m_Parser->GetPlatformCode() : std::string();
  return platformCode.empty() ? kULVFailure : kULVSuccess;
}

ULVStatus TelemetryAggregatorConsumerLib::LoadDecoderFiles() {
  std::string platformCode;
  if (GetDecoderInfo(platformCode) == kULVSuccess) return kULVSuccess;
  if (!m_Parser) return kULVFailure;
  for (const AggDiscoveryRecord& record : m_Records) {
    const DecoderFile file = record.decoderFile.path.empty() ? FindDecoderFileForGuid(record.guid) : record.decoderFile;
    if (!file.path.empty() && !m_Parser->DetectPlatformFromPath(file.path).empty()) return kULVSuccess;
  }
  return kULVFailure;
}

ULVStatus TelemetryAggregatorConsumerLib::ParseAllAggregators() {
  ULVStatus firstFailure = kULVSuccess;
  for (size_t index = 0; index < m_Records.size(); ++index) {
    const ULVStatus status = ParseAggregatorAtIndex(index);
    if (firstFailure == kULVSuccess && status != kULVDecoderFileNotFound) firstFailure = status;
  }
  return firstFailure;
}

ULVStatus TelemetryAggregatorConsumerLib::ParseAggregatorAtIndex(size_t index) {
  if (index >= m_Records.size()) return kULVInvalidParameter;
  AggDiscoveryRecord& record = m_Records[index];
  if (record.parsed) return kULVSuccess;
  if (!m_Parser || record.decoderFile.path.empty()) {
    record.parsed = true;
    return kULVFailure;
  }

  const ULVStatus status = ParseDecoderFile(record, index);
  if (status == kULVDecoderFileNotFound) {
    TRACE(m_Trace, TRACE_ERROR, "\n ULV Decoder specification file not found.");
    return status;
  }
  record.parsed = true;
  if (status != kULVSuccess) {
    TRACE(m_Trace, TRACE_ERROR, "\n ULV Decoder file is malformed and is ignored: %s", record.decoderFile.path.c_str());
    record.decoderFile.path.clear();
    return kULVFailure;
  }
  m_Parser->SetCurrentAggregatorId("0x" + FormatHex(record.guid));
  return kULVSuccess;
}

ULVStatus TelemetryAggregatorConsumerLib::ParseDecoderFile(AggDiscoveryRecord& record, size_t index) {
  const DecoderFile& file = record.decoderFile;
  try {
    if (file.format == DecoderFormat::Xml) {
      return m_Parser->ParseXmlDecoderFile(file.path, m_Descriptors, record.keyBase, index, record.guid);
    }
    // The JSON parse raises the same error for a file that is only locked or away as for a malformed one.
    if (!OpenInputFile(PathFromUtf8(file.path))) return kULVDecoderFileNotFound;
    return m_Parser->ParseJsonDecoderFile(file.path, m_Descriptors, record.keyBase);
  } catch (const std::exception& error) {
    TRACE(m_Trace, TRACE_ERROR, "\n %s", error.what());
    return kULVFailure;
  }
}

ULVStatus TelemetryAggregatorConsumerLib::ParseRawInputTextFile(const std::string& rawFile, RawSampleMap& raw,
                                                                const std::string& decoderFile) {
  if (!m_Parser) return kULVSuccess;
  ULVStatus status = m_Parser->ReadRawInputTextFile(rawFile, raw);
  if (status != kULVSuccess) return status;
  uint64_t keyBase = 0;
  status = m_Parser->ParseXmlDecoderFile(decoderFile, m_Descriptors, keyBase, 0, 0);
  if (status == kULVDecoderFileNotFound) TRACE(m_Trace, TRACE_ERROR, "\n ULV Decoder XML file not found.");
  return status;
}
