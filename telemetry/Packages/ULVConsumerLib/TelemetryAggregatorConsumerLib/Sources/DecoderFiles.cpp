// Finding each region's decoder file, and handing it to the parser on first use.
#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>

#include "InputFile.h"
#include "SystemFiles.h"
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

// In the order of the directory. A folder that cannot be listed has no files, and running out of memory raises.
std::vector<DirectoryEntry> ListDecoderFiles(const std::string& directory) {
  std::vector<DirectoryEntry> entries;
  const fs::path path = PathFromUtf8(directory);
  try {
    if (!IsRealDirectory(path)) return entries;
  } catch (const fs::filesystem_error&) {
    return entries;
  }
  std::vector<fs::path> names;
  if (sys::ListDirectory(path, names) != sys::kOk) return entries;
  for (const fs::path& name : names) AddIfDecoderFile(path / name, entries);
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
  m_DecoderFolder.reset();
  return kULVSuccess;
}

// The folder is listed once for each start, however many regions look for their files in it.
void TelemetryAggregatorConsumerLib::ScanDecoderDirectory() {
  DecoderFolder folder;
  for (DirectoryEntry& entry : ListDecoderFiles(m_DecoderDirectory)) {
    const std::optional<uint32_t> guid = GuidInName(entry.name);
    folder.files.push_back(std::move(entry.file));
    if (guid) folder.byGuid.insert_or_assign(*guid, folder.files.size() - 1);
  }
  m_DecoderFolder = std::move(folder);
}

DecoderFile TelemetryAggregatorConsumerLib::FindDecoderFileForGuid(uint32_t guid) {
  if (!m_DecoderFolder) ScanDecoderDirectory();
  const DecoderFolder& folder = *m_DecoderFolder;
  if (const auto cached = folder.byGuid.find(guid); cached != folder.byGuid.end()) return folder.files[cached->second];
  // A file that is named otherwise is known by the GUID's digits anywhere in its path.
  const std::string digits = FormatHex(guid);
  const auto found =
      std::ranges::find_if(folder.files, [&](const DecoderFile& file) { return Contains(file.path, digits); });
  return found != folder.files.end() ? *found : DecoderFile();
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
    // Any other region that names the file loses it too, rather than have it parsed again only to fail again.
    const std::string path = std::move(record.decoderFile.path);
    record.decoderFile.path.clear();
    for (AggDiscoveryRecord& other : m_Records) {
      if (other.parsed || other.decoderFile.path != path) continue;
      other.parsed = true;
      other.decoderFile.path.clear();
    }
    return kULVFailure;
  }
  m_Parser->SetCurrentAggregatorId("0x" + FormatHex(record.guid));
  return kULVSuccess;
}

ULVStatus TelemetryAggregatorConsumerLib::ParseDecoderFile(AggDiscoveryRecord& record, size_t index) {
  const DecoderFile& file = record.decoderFile;
  try {
    if (file.format == DecoderFormat::Xml) {
      // The file says the same of every region that names it: parsed again, it would only add nothing. Its first id
      // is the key base of each.
      const auto parsed = std::ranges::find_if(m_Records, [&](const AggDiscoveryRecord& other) {
        return other.parsed && other.decoderFile.path == file.path;
      });
      if (parsed != m_Records.end()) {
        record.keyBase = parsed->keyBase;
        return kULVSuccess;
      }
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
