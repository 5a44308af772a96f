// Finding each region's decoder file, and handing it to the parser on first use.
#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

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
  } catch (const std::system_error&) {
    // A name that is not valid Unicode could not be opened again from its text.
  }
}

// In the order of the directory. A folder that cannot be listed, or whose name cannot be converted, has no files, and
// running out of memory raises.
std::vector<DirectoryEntry> ListDecoderFiles(const std::string& directory) {
  std::vector<DirectoryEntry> entries;
  fs::path path;
  try {
    path = PathFromUtf8(directory);
    if (!IsRealDirectory(path)) return entries;
  } catch (const std::system_error&) {
    return entries;
  }
  std::vector<sys::DirectoryEntry> listed;
  if (sys::ListDirectory(path, listed) != sys::kOk) return entries;
  for (const sys::DirectoryEntry& entry : listed) AddIfDecoderFile(path / entry.name, entries);
  return entries;
}

// A copy left beside a decoder file keeps its name and adds to it: 0x1a2b_qzn.xml.bak, .xml~ or .json.old. It may
// describe other words, so a name that ends as a decoder file's does goes before one that only contains it.
bool EndsAsDecoderFile(std::string_view name) { return name.ends_with(".xml") || name.ends_with(".json"); }

// The file name of a path that the folder's listing made, after its last backslash.
std::string_view NameOf(const DecoderFile& file) {
  const std::string_view path = file.path;
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The refusal says which bound the file passes, and by how much.
void TraceRefusedFile(const TraceModule& trace, const std::string& path, const DecoderFileRefused& refusal) {
  TRACE(trace, TRACE_ERROR, "\n ULV Decoder file %s is refused and is ignored: %s", path.c_str(), refusal.what());
}

// Not the file's fault, so it is tried again at the next read, as a file that cannot be opened is.
void TraceUnreadableFile(const TraceModule& trace, const std::string& path, const DecoderFileUnreadable& failure) {
  TRACE(trace, TRACE_ERROR, "\n ULV Decoder file %s cannot be read, and is tried again at the next read: %s",
        path.c_str(), failure.what());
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
    if (!guid) continue;
    // Of two that are alike in that, the later one in the listing wins.
    const auto [known, added] = folder.byGuid.try_emplace(*guid, folder.files.size() - 1);
    if (!added && (EndsAsDecoderFile(entry.name) || !EndsAsDecoderFile(NameOf(folder.files[known->second])))) {
      known->second = folder.files.size() - 1;
    }
  }
  m_DecoderFolder = std::move(folder);
}

DecoderFile TelemetryAggregatorConsumerLib::FindDecoderFileForGuid(uint32_t guid) {
  if (!m_DecoderFolder) ScanDecoderDirectory();
  const DecoderFolder& folder = *m_DecoderFolder;
  if (const auto cached = folder.byGuid.find(guid); cached != folder.byGuid.end()) return folder.files[cached->second];
  // A file that is named otherwise is known by the GUID's digits anywhere in its path.
  const std::string digits = FormatHex(guid);
  const auto named = [&](const DecoderFile& file) { return Contains(file.path, digits); };
  const auto found = std::ranges::find_if(
      folder.files, [&](const DecoderFile& file) { return named(file) && EndsAsDecoderFile(NameOf(file)); });
  if (found != folder.files.end()) return *found;
  const auto copy = std::ranges::find_if(folder.files, named);
  return copy != folder.files.end() ? *copy : DecoderFile();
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
  if (status == kULVDecoderFileNotFound) return status;
  record.parsed = true;
  if (status != kULVSuccess) {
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

// A file is parsed once for all the regions that name it. An XML file describes the same words for each of them, and
// its first id is the key base of each; a JSON file's samples are filed at each region's own key base. A file that is
// refused or malformed is traced here, once; one that cannot be opened or read at each read, and gives
// kULVDecoderFileNotFound so that it is tried again.
ULVStatus TelemetryAggregatorConsumerLib::ParseDecoderFile(AggDiscoveryRecord& record, size_t index) {
  const DecoderFile& file = record.decoderFile;
  const auto parsed = std::ranges::find_if(
      m_Records, [&](const AggDiscoveryRecord& other) { return other.parsed && other.decoderFile.path == file.path; });
  if (parsed != m_Records.end()) {
    if (file.format == DecoderFormat::Xml) record.keyBase = parsed->keyBase;
    return kULVSuccess;
  }
  try {
    ULVStatus status = kULVFailure;
    if (file.format == DecoderFormat::Xml) {
      status = m_Parser->ParseXmlDecoderFile(file.path, m_Descriptors, record.keyBase, index, record.guid);
    } else {
      std::vector<uint64_t> keyBases;
      for (const AggDiscoveryRecord& other : m_Records) {
        if (!other.parsed && other.decoderFile.path == file.path) keyBases.push_back(other.keyBase);
      }
      status = m_Parser->ParseJsonDecoderFile(file.path, m_Descriptors, keyBases);
    }
    if (status == kULVFailure) {
      TRACE(m_Trace, TRACE_ERROR, "\n ULV Decoder file is malformed and is ignored: %s", file.path.c_str());
    }
    if (status == kULVDecoderFileNotFound) TRACE(m_Trace, TRACE_ERROR, "\n ULV Decoder specification file not found.");
    return status;
  } catch (const std::bad_alloc&) {
    // Not the file's fault: the read fails, and the file is tried again with the next one.
    throw;
  } catch (const DecoderFileUnreadable& failure) {
    TraceUnreadableFile(m_Trace, file.path, failure);
    return kULVDecoderFileNotFound;
  } catch (const DecoderFileRefused& refusal) {
    TraceRefusedFile(m_Trace, file.path, refusal);
  } catch (const std::exception& error) {
    TRACE(m_Trace, TRACE_ERROR, "\n ULV Decoder file is malformed and is ignored: %s: %s", file.path.c_str(),
          error.what());
  }
  return kULVFailure;
}

ULVStatus TelemetryAggregatorConsumerLib::ParseRawInputTextFile(const std::string& rawFile, RawSampleMap& raw,
                                                                const std::string& decoderFile) {
  if (!m_Parser) return kULVSuccess;
  ULVStatus status = m_Parser->ReadRawInputTextFile(rawFile, raw);
  if (status != kULVSuccess) return status;
  uint64_t keyBase = 0;
  try {
    status = m_Parser->ParseXmlDecoderFile(decoderFile, m_Descriptors, keyBase, 0, 0);
  } catch (const DecoderFileRefused& refusal) {
    TraceRefusedFile(m_Trace, decoderFile, refusal);
    return kULVFailure;
  } catch (const DecoderFileUnreadable& failure) {
    TraceUnreadableFile(m_Trace, decoderFile, failure);
    return kULVDecoderFileNotFound;
  }
  if (status == kULVDecoderFileNotFound) TRACE(m_Trace, TRACE_ERROR, "\n ULV Decoder XML file not found.");
  return status;
}
