// The drivers' discovery tables, which say what regions of counter words there are.
#include "InputFile.h"
#include "TelemetryAggregatorConsumerLib.h"
#include "TelemetryDrivers.h"
#include "Text.h"

namespace {

constexpr uint32_t kMaxTableBytes = 512;
constexpr uint32_t kMaxEntries = 255;
constexpr size_t kCountOffset = 4;
constexpr size_t kEntriesOffset = 8;

struct TableEntry {
  uint32_t unused;
  uint32_t index;
  uint32_t guid;
  uint32_t sizeInUnits;
};
static_assert(sizeof(TableEntry) == 16);

constexpr uint32_t kMaxLegacyEntries = 32;
constexpr size_t kLegacyCountOffset = 8;
constexpr size_t kLegacyEntriesOffset = 16;

struct LegacyTableEntry {
  uint32_t unused;
  uint32_t type;
  uint64_t startAddress;
  uint32_t sizeInUnits;
  uint32_t guid;
  uint64_t alsoUnused;

  [[nodiscard]] bool IsTelemetry() const { return type == 0 || type == 2; }
};
static_assert(sizeof(LegacyTableEntry) == 32);

// A file that cannot even be examined is left for the parser to report.
bool IsKnownToBeLink(const std::string& path) {
  try {
    return IsSymbolicLink(PathFromUtf8(path));
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
}

// JSON files know only offsets within their own region, so each region's keys start where the last one's end.
uint64_t NextJsonKeyBase(const std::vector<AggDiscoveryRecord>& records) {
  uint64_t keyBase = 0;
  for (const AggDiscoveryRecord& record : records) {
    if (record.decoderFile.format == DecoderFormat::Json) keyBase += record.size;
  }
  return keyBase;
}

}  // namespace

ULVStatus TelemetryAggregatorConsumerLib::GetDiscoveryTable() {
  if (m_TableAvailable) {
    TRACE(m_Trace, TRACE_INFO, "\n DiscoveryTable already available");
    return kULVSuccess;
  }
  return DeviceInterfaces().empty() ? GetDiscoveryTable_Legacy() : GetDiscoveryTable_CorvULV();
}

void TelemetryAggregatorConsumerLib::FreeDiscoveryTable() {
  m_AggDiscoveryTables = std::vector<uint8_t>();
  m_TableAvailable = false;
}

ULVStatus TelemetryAggregatorConsumerLib::GetDiscoveryTable_CorvULV() {
  ULVStatus status = kULVFailure;
  for (const std::u16string& path : DeviceInterfaces()) {
    const sys::Device device = OpenDeviceInterface(m_Trace, path);
    if (!device) continue;
    uint32_t size = 0;
    if (const sys::Error error = RequestWholeAnswer(device, kIoctlDiscoverySize, {}, BytesOf(size))) {
      TRACE(m_Trace, TRACE_ERROR, "\n DeviceIoControl for getting discovery table size failed with status = 0x%x",
            error);
      continue;
    }
    if (size > kMaxTableBytes) {
      TRACE(m_Trace, TRACE_ERROR, "\n Telemetry Discovery size is too large: %d bytes", static_cast<int>(size));
      return kULVFailure;
    }
    if (!AllocateAnswer(m_AggDiscoveryTables, size)) continue;
    const DriverAnswer table = SendRequest(device, kIoctlDiscoveryTable, {}, m_AggDiscoveryTables);
    if (table.error != sys::kOk) {
      TraceTableFailure(m_Trace, table.error);
      continue;
    }
    m_TableAvailable = true;
    TRACE(m_Trace, TRACE_INFO, "\n Discovery Table obtained from CorvULV.sys.");
    status = GetDiscoveryTableDetailsForTelemetryData_CorvULV(path, table.bytes);
    if (status == kULVSuccess) {
      TraceDiscoveryRecords();
    } else {
      TRACE(m_Trace, TRACE_ERROR, "\n GetDiscoveryTableDetailsForTelemetryData_CorvULV failed..");
    }
  }
  return status;
}

ULVStatus TelemetryAggregatorConsumerLib::GetDiscoveryTable_Legacy() {
  const sys::Device device = OpenLegacyDevice(m_Trace);
  if (!device) return kULVFailure;
  // Without a buffer, the driver gives the size that it needs as the number of bytes returned.
  const DriverAnswer size = SendRequest(device, kIoctlLegacyDiscoveryTable, {}, {});
  if (size.error != sys::kOk) {
    TraceTableFailure(m_Trace, size.error);
    return kULVFailure;
  }
  if (size.returned == 0) {
    TRACE(m_Trace, TRACE_ERROR,
          "\n DeviceIoControl for getting discovery table failed as returned number of bytes is lesser than or equal "
          "to allocated output buffer size.");
    return kULVFailure;
  }
  TRACE(m_Trace, TRACE_INFO, "\n Required Output Buffer size = 0x%x", size.returned);
  if (!AllocateAnswer(m_AggDiscoveryTables, size.returned)) {
    TRACE(m_Trace, TRACE_ERROR, "\n Memory allocation for output buffer failed.");
    return kULVFailure;
  }
  const DriverAnswer table = SendRequest(device, kIoctlLegacyDiscoveryTable, {}, m_AggDiscoveryTables);
  if (table.error != sys::kOk) {
    TraceTableFailure(m_Trace, table.error);
    return kULVFailure;
  }
  m_TableAvailable = true;
  const ULVStatus status = GetDiscoveryTableDetailsForTelemetryData_Legacy(table.bytes);
  if (status == kULVSuccess) {
    TraceDiscoveryRecords();
  } else {
    TRACE(m_Trace, TRACE_ERROR, "\n GetDiscoveryTableDetailsForTelemetryData_Legacy failed..");
  }
  return status;
}

ULVStatus TelemetryAggregatorConsumerLib::GetDiscoveryTableDetailsForTelemetryData_CorvULV(
    const std::u16string& deviceInterface, ByteView table) {
  const auto count = table.Read<uint32_t>(kCountOffset);
  if (!count) {
    TRACE(m_Trace, TRACE_ERROR, "\n pTableData is NULL");
    return m_Records.empty() ? kULVNothingFound : kULVSuccess;  // the regions of earlier interfaces stand
  }
  if (*count > kMaxEntries) {
    TRACE(m_Trace, TRACE_ERROR, "\n Invalid discovery table count: %d", static_cast<int>(*count));
    return kULVFailure;
  }
  for (size_t i = 0; i < *count; ++i) {
    const auto entry = table.Read<TableEntry>(kEntriesOffset + i * sizeof(TableEntry));
    if (entry) AddDiscoveryRecord(entry->index, entry->sizeInUnits, entry->guid, deviceInterface);
  }
  return m_Records.empty() ? kULVFailure : kULVSuccess;
}

ULVStatus TelemetryAggregatorConsumerLib::GetDiscoveryTableDetailsForTelemetryData_Legacy(ByteView table) {
  const auto count = table.Read<uint32_t>(kLegacyCountOffset);
  if (!count) {
    TRACE(m_Trace, TRACE_ERROR, "\n pTableData is NULL");
    return kULVNothingFound;
  }
  if (*count > kMaxLegacyEntries) {
    TRACE(m_Trace, TRACE_ERROR, "\n Invalid discovery table entry count: %d (max: %d)", static_cast<int>(*count),
          static_cast<int>(kMaxLegacyEntries));
    return kULVFailure;
  }
  for (size_t i = 0; i < *count; ++i) {
    const auto entry = table.Read<LegacyTableEntry>(kLegacyEntriesOffset + i * sizeof(LegacyTableEntry));
    if (entry && entry->IsTelemetry()) AddDiscoveryRecord(entry->startAddress, entry->sizeInUnits, entry->guid, {});
  }
  return m_Records.empty() ? kULVFailure : kULVSuccess;
}

void TelemetryAggregatorConsumerLib::AddDiscoveryRecord(uint64_t indexOrAddress, uint32_t sizeInUnits, uint32_t guid,
                                                        const std::u16string& deviceInterface) {
  // An empty region would fail every read, and so cost every other region its samples. One larger than a read may take
  // would never be read, yet have its decoder file parsed at every start.
  if (sizeInUnits == 0 || sizeInUnits > kMaxReadBytes / kRegionUnitBytes) {
    TRACE(m_Trace, TRACE_ERROR, "\n Telemetry region 0x%x of %u units is skipped", guid, sizeInUnits);
    return;
  }
  DecoderFile file = FindDecoderFileForGuid(guid);
  if (file.path.empty()) {
    if (!deviceInterface.empty()) TRACE(m_Trace, TRACE_ERROR, "\n ULV Decoder XML file not found..");
  } else if (IsKnownToBeLink(file.path)) {
    TRACE(m_Trace, TRACE_ERROR, "\n Symbolic link enabled for the file !! Exiting..");
    file = {};
  }
  const uint64_t keyBase = file.format == DecoderFormat::Json ? NextJsonKeyBase(m_Records) : 0;
  m_Records.push_back(
      {indexOrAddress, sizeInUnits * kRegionUnitBytes, guid, std::move(file), keyBase, deviceInterface});
}

void TelemetryAggregatorConsumerLib::TraceDiscoveryRecords() const {
  for (const AggDiscoveryRecord& record : m_Records) {
    const auto place = static_cast<unsigned long long>(record.indexOrAddress);
    if (record.deviceInterface.empty()) {
      TRACE(m_Trace, TRACE_INFO, "\n Telemetry Space Start Address = 0x%llx", place);
    } else {
      TRACE(m_Trace, TRACE_INFO, "\n Telemetry Space Index = 0x%llx", place);
    }
    TRACE(m_Trace, TRACE_INFO, "\n Telemetry Space = 0x%x", record.size);
    TRACE(m_Trace, TRACE_INFO, "\n Telemetry data Decoder XML = %s", record.decoderFile.path.c_str());
  }
}
