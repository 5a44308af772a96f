// From a raw sample map to decoded records.
#include <algorithm>
#include <new>

#include "GroupNames.h"
#include "TelemetryAggregatorConsumerLib.h"

// A read that would build too many records fails whole, like one that runs out of memory.
template <class Operation>
ULVStatus TelemetryAggregatorConsumerLib::CatchRefusedRead(RecordPointers* records, Operation&& operation) {
  try {
    return operation();
  } catch (const ReadRefused& refusal) {
    TRACE(m_Trace, TRACE_ERROR, "\n ULV Telemetry read fails: %s", refusal.what());
    if (records != nullptr) FreeParserRecords(*records);
    return kULVFailure;
  }
}

ULVStatus TelemetryAggregatorConsumerLib::GetProcessedOutput(const RawSampleMap& raw, uint32_t groupId,
                                                             RecordPointers& records) {
  if (!m_Parser) return kULVSuccess;
  return CatchRefusedRead(&records, [&] {
    ULVStatus status = ParseAllAggregators();
    if (status == kULVSuccess) status = DecodeGroup(raw, groupId, records);
    if (status != kULVSuccess) FreeParserRecords(records);
    return status;
  });
}

ULVStatus TelemetryAggregatorConsumerLib::GetProcessedOutputByNames(const RawSampleMap& raw,
                                                                    std::span<const std::string> names,
                                                                    RecordPointers& records) {
  if (!m_Parser) return kULVFailure;
  if (const ULVStatus status = ParseAllAggregators(); status != kULVSuccess) return status;
  return CatchRefusedRead(&records, [&] {
    // The results add up in the parser, but a name whose word is missing from this read reports none at all.
    uint64_t held = 0;
    for (const std::string& name : names) {
      uint64_t count = 0;
      if (m_Parser->DecodeSamples(m_Descriptors, raw, name, count, false) == kULVSuccess) held = std::max(held, count);
    }
    std::vector<DecodedSampleRecord> decoded;
    const ULVStatus status = TakeDecodedRecords(held, decoded);
    if (status == kULVSuccess) KeepParserBuffer(std::move(decoded), records);
    return status == kULVNoMemory ? kULVNothingFound : status;
  });
}

// Each sample set is a read of its own: its records are built, sifted and let go before the next.
ULVStatus TelemetryAggregatorConsumerLib::GetProcessedOutput(const RawSampleMap& raw,
                                                             std::span<const std::string> names,
                                                             std::vector<DecodedSampleRecord>& records, uint64_t key) {
  if (!m_Parser) return kULVSuccess;
  std::vector<DecodedSampleRecord> decoded;
  // And ends it, on every way out, so that a read after it counts from nothing.
  struct SetRead {
    IULVParser& parser;
    explicit SetRead(IULVParser& reader) : parser(reader) { parser.StartRead(); }
    SetRead(const SetRead&) = delete;
    SetRead& operator=(const SetRead&) = delete;
    ~SetRead() { parser.StartRead(); }
  } const setRead(*m_Parser);
  const ULVStatus decodeStatus = CatchRefusedRead(nullptr, [&] { return Decode(raw, "ALL", true, decoded); });
  if (decodeStatus != kULVSuccess) return decodeStatus;
  for (DecodedSampleRecord& record : decoded) {
    if (std::ranges::find(names, std::string_view(record.subGroup)) == names.end()) continue;
    // What the sample sets of one sampler read keep adds up over all of them.
    if (records.size() >= kMaxReadRecords) {
      throw ReadRefused("the sampler read would keep more than " + std::to_string(kMaxReadRecords) + " records");
    }
    record.key = key;
    records.push_back(record);
  }
  return kULVSuccess;
}

// Every read ends here, so the next one counts its records anew.
void TelemetryAggregatorConsumerLib::FreeParserRecords(RecordPointers& records) {
  m_ParserBuffers.clear();
  records.clear();
  if (m_Parser) m_Parser->StartRead();
}

ULVStatus TelemetryAggregatorConsumerLib::DecodeGroup(const RawSampleMap& raw, uint32_t groupId,
                                                      RecordPointers& records) {
  const std::optional<std::string> groupName = GroupName(groupId);
  if (!groupName) return kULVNothingFound;
  std::span<const std::string> names(&*groupName, 1);
  if (groupId == kGroupResidencies) names = m_ResidencyNames;
  if (groupId == kGroupBlockedResidencies) names = m_BlockedResidencyNames;
  for (const std::string& name : names) {
    std::vector<DecodedSampleRecord> decoded;
    if (const ULVStatus status = Decode(raw, name, groupId == kGroupAll, decoded); status != kULVSuccess) return status;
    KeepParserBuffer(std::move(decoded), records);
  }
  return kULVSuccess;
}

ULVStatus TelemetryAggregatorConsumerLib::Decode(const RawSampleMap& raw, std::string_view name, bool allSamples,
                                                 std::vector<DecodedSampleRecord>& decoded) {
  uint64_t count = 0;
  if (m_Parser->DecodeSamples(m_Descriptors, raw, name, count, allSamples) != kULVSuccess) return kULVFailure;
  return TakeDecodedRecords(count, decoded);
}

ULVStatus TelemetryAggregatorConsumerLib::TakeDecodedRecords(uint64_t count,
                                                             std::vector<DecodedSampleRecord>& decoded) {
  if (count == 0) return kULVNothingFound;
  try {
    decoded.resize(count);
  } catch (const std::bad_alloc&) {
    TRACE(m_Trace, TRACE_ERROR, "\n Memory allocation failed for LocalParserData");
    m_Parser->CopyDecodedRecords({});  // or the next read would hand out these values as its own
    return kULVNoMemory;
  }
  return m_Parser->CopyDecodedRecords(decoded);
}

void TelemetryAggregatorConsumerLib::KeepParserBuffer(std::vector<DecodedSampleRecord> buffer,
                                                      RecordPointers& records) {
  for (const DecodedSampleRecord& record : m_ParserBuffers.emplace_back(std::move(buffer))) records.push_back(&record);
}
