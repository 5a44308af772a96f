// Snapshots: read every region, decode what was asked for, and hand out a copy.
#include <algorithm>
#include <exception>

#include "GroupNames.h"
#include "OsMemory.h"
#include "ProcessState.h"
#include "TelemetryAggregatorConsumerLib.h"
#include "Text.h"
#include "ULVTTelemetryWrapper.h"
#include "WrapperProcessState.h"

namespace {

// Each snapshot call gives Read a small decoder that fills m_Records through the consumer. Read
// obtains the raw words, runs the decoder, copies the records into one block for the caller and
// then has the consumer free its own. The words come from the usable regions, read under the
// process-wide mutex, or from a recorded file. Because m_Records is shared by all these calls, one
// read has to end before the next begins. The header query is itself built on such a read and
// frees its copy on return.
struct HeaderSample {
  std::string_view name;
  std::string ULVTelemetryHeaderInfo::*field;
};

// Decoder files differ in what they call these.
constexpr HeaderSample kHeaderSamples[] = {
    {"LocalRevision", &ULVTelemetryHeaderInfo::revision},   {"LocalVersion", &ULVTelemetryHeaderInfo::revision},
    {"LocalRevisionId", &ULVTelemetryHeaderInfo::revision}, {"ProductId", &ULVTelemetryHeaderInfo::productId},
    {"SourceID", &ULVTelemetryHeaderInfo::source},          {"Sourceid", &ULVTelemetryHeaderInfo::source},
    {"RecordType", &ULVTelemetryHeaderInfo::source},
};

}  // namespace

void ULVTTelemetryWrapper::FreeULVTelemetryBuffer(void* buffer, uint8_t /*isArray*/) { osFree(buffer); }

DecodedSampleRecord* ULVTTelemetryWrapper::GetAllULVTelemetryData(uint64_t* count) {
  return GetULVTelemetryDataById(kGroupAll, count);
}

DecodedSampleRecord* ULVTTelemetryWrapper::GetULVTelemetryDataByName(const std::string& name, uint64_t* count) {
  return Read(
      [&](const RawSampleMap& raw) {
        // Views the caller's string as a list of one, so the lookup for several names also serves
        // a single name.
        return m_Consumer->GetProcessedOutputByNames(raw, {&name, 1}, m_Records);
      },
      count);
}

DecodedSampleRecord* ULVTTelemetryWrapper::GetULVTelemetryDataById(uint32_t groupId, uint64_t* count) {
  return Read([&](const RawSampleMap& raw) { return m_Consumer->GetProcessedOutput(raw, groupId, m_Records); }, count);
}

DecodedSampleRecord* ULVTTelemetryWrapper::GetULVTelemetryDataByNames(const std::vector<std::string>& names,
                                                                      uint64_t* count) {
  return Read([&](const RawSampleMap& raw) { return m_Consumer->GetProcessedOutputByNames(raw, names, m_Records); },
              count);
}

DecodedSampleRecord* ULVTTelemetryWrapper::GetULVTelemetryDataByIds(const std::vector<uint32_t>& groupIds,
                                                                    uint64_t* count) {
  const auto decode = [&](const RawSampleMap& raw) {
    // The first id that fails ends the loop. If the second of three fails, Read hands out nothing,
    // not even what the first one gave.
    for (const uint32_t groupId : groupIds) {
      const ULVStatus status = m_Consumer->GetProcessedOutput(raw, groupId, m_Records);
      if (status != kULVSuccess) return status;
    }
    return kULVSuccess;
  };
  return Read(decode, count);
}

DecodedSampleRecord* ULVTTelemetryWrapper::GetULVTelemetryDataFromRawFile(const std::string& rawFile,
                                                                          const std::string& decoderFile,
                                                                          uint64_t* count) {
  // A file that cannot be read, for whatever reason, leaves the count alone; a failure after that gives a count of 0.
  try {
    RawSampleMap recorded;
    // Without a consumer the file is not parsed, and Read below sets the count to 0 and returns
    // null.
    if (m_Consumer && m_Consumer->ParseRawInputTextFile(rawFile, recorded, decoderFile) != kULVSuccess) return nullptr;
    return Read([&](const RawSampleMap& raw) { return m_Consumer->GetProcessedOutput(raw, kGroupAll, m_Records); },
                count, &recorded);
  } catch (const std::exception&) {
    // An exception that leaves Read skips the release at its end, so the records decoded up to
    // then are given back here.
    if (m_Consumer) m_Consumer->FreeParserRecords(m_Records);
    return nullptr;
  }
}

ULVStatus ULVTTelemetryWrapper::GetULVTelemetryHeaderInfo(ULVTelemetryHeaderInfo& info) {
  if (!m_Consumer) return kULVFailure;
  uint64_t count = 0;
  // A failed read gives null and a count of 0. The loop then has nothing to visit, and the guids
  // and the platform code are still filled in.
  const OsBlock<DecodedSampleRecord> records(GetULVTelemetryDataById(kGroupGlobalId, &count));
  for (const DecodedSampleRecord& record : std::span(records.get(), count)) {
    // Compares text, not pointers. Where two names share a field, such as LocalRevision and
    // LocalVersion, the record that comes later in the read wins.
    const auto* sample = std::ranges::find(kHeaderSamples, std::string_view(record.sampleName), &HeaderSample::name);
    if (sample != std::end(kHeaderSamples)) info.*sample->field = record.value;
  }
  // Appends to what the caller's list already holds, and includes regions that ReadAllRegions
  // passes over.
  for (const AggDiscoveryRecord& region : m_Consumer->DiscoveryRecords()) info.guids.push_back(region.guid);
  if (std::string code; m_Consumer->GetDecoderInfo(code) == kULVSuccess) info.decoderInfo = code;
  return kULVSuccess;
}

// With `recorded` words, the hardware is not read.
DecodedSampleRecord* ULVTTelemetryWrapper::Read(const Decoder& decode, uint64_t* count, const RawSampleMap* recorded) {
  // Cleared before anything can fail, so null always comes with a count of 0.
  if (count != nullptr) *count = 0;
  if (!m_Consumer) return nullptr;
  const ULVStatus status = CatchNoMemory([&] {
    if (recorded != nullptr) return decode(*recorded);
    // This map may go before the copy is made, since m_Records points into the consumer's buffers
    // and not into the raw words.
    RawSampleMap raw;
    const ULVStatus readStatus = ReadRawCounters(raw);
    return readStatus == kULVSuccess ? decode(raw) : readStatus;
  });
  // The copy has to come before the release below, which gives back the buffers that m_Records
  // points into. If the copy finds no memory, the count stays 0.
  DecodedSampleRecord* records = status == kULVSuccess && count != nullptr ? CopyRecordsToBuffer(*count) : nullptr;
  m_Consumer->FreeParserRecords(m_Records);
  return records;
}

ULVStatus ULVTTelemetryWrapper::ReadRawCounters(RawSampleMap& raw) {
  // Held for the priming and the read together, and let go before the caller's records are
  // decoded.
  const auto lock = LockUnlessOrphaned(ProcessWide<WrapperProcessState>().readMutex);
  if (!lock) return kULVFailure;
  PrimeMetricAliases();
  return ReadAllRegions(raw);
}

// A residency is measured from the reading before it, so each gets one that nobody sees.
void ULVTTelemetryWrapper::PrimeMetricAliases() {
  // The flag is set before the reading, so priming is tried once per wrapper, even if it fails or
  // there are no aliases.
  if (!std::exchange(m_AliasesPrimed, true) && !m_MetricAliases.empty()) ReadMetricAliasList();
}

void ULVTTelemetryWrapper::ReadMetricAliasList() {
  RawSampleMap raw;
  // The status is dropped on purpose: a failed priming does not stop the caller's own read. The
  // release that follows keeps these records out of the caller's result.
  if (ReadAllRegions(raw) == kULVSuccess) m_Consumer->GetProcessedOutputByNames(raw, m_MetricAliases, m_Records);
  m_Consumer->FreeParserRecords(m_Records);
}

ULVStatus ULVTTelemetryWrapper::ReadAllRegions(RawSampleMap& raw) {
  // A region's keys depend on its decoder file. One whose file is unusable costs only its own samples, and is left out:
  // under a key base of 0 its words could take the place of another region's.
  m_Consumer->ParseAllAggregators();
  raw.clear();
  // Declared outside the loop, so one tally serves the whole read. The size check comes last in
  // the condition, so regions skipped for another reason never reach it.
  uint64_t bytes = 0;
  for (const AggDiscoveryRecord& region : m_Consumer->DiscoveryRecords()) {
    if (!region.parsed || region.decoderFile.path.empty() || !m_Consumer->FitsIntoRead(region, bytes)) continue;
    // A region that does not fit is passed over, but one that fails to read ends everything. The
    // map may then be partly filled, and both callers decode it only on success.
    if (const ULVStatus status = m_Consumer->ReadRegion(region, raw); status != kULVSuccess) return status;
  }
  return kULVSuccess;
}

DecodedSampleRecord* ULVTTelemetryWrapper::CopyRecordsToBuffer(uint64_t& count) const {
  if (m_Records.empty()) return nullptr;
  auto* copies = static_cast<DecodedSampleRecord*>(osAlloc(m_Records.size() * sizeof(DecodedSampleRecord)));
  if (copies == nullptr) return nullptr;
  // Gathers records scattered behind pointers into one contiguous array. The lambda returns a
  // reference, so each is copied once, straight into the block.
  std::ranges::transform(
      m_Records, copies, [](const DecodedSampleRecord* record) -> auto& { return *record; });
  count = m_Records.size();
  return copies;
}
