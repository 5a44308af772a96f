// Reading a region's counter words, and filing them in a raw sample map.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

#include "TelemetryAggregatorConsumerLib.h"
#include "TelemetryDrivers.h"

namespace {

struct RawReadRequest {
  uint32_t reserved = 0;
  uint32_t index = 0;
  uint32_t offset = 0;
  uint32_t sizeInUnits = 0;
};
static_assert(sizeof(RawReadRequest) == 16);

constexpr std::string_view kHexPrefix = "0x";
// What the first word of a region reads as when the hardware does not answer.
constexpr std::string_view kAllOnes = "0xffffffffffffffff";

// This and the next one run for every word of every read.
std::string FormatKey(uint64_t key, DecoderFormat format) {
  std::array<char, std::numeric_limits<uint64_t>::digits10 + 1> text;
  const bool hexadecimal = format == DecoderFormat::Xml;
  char* const digits = hexadecimal ? std::ranges::copy(kHexPrefix, text.data()).out : text.data();
  return {text.data(), std::to_chars(digits, text.data() + text.size(), key, hexadecimal ? 16 : 10).ptr};
}

// "0x" and all sixteen digits.
std::string FormatValueText(uint64_t word) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text(kAllOnes);
  for (size_t i = text.size(); i > kHexPrefix.size(); word /= kDigits.size()) {
    text[--i] = kDigits[word % kDigits.size()];
  }
  return text;
}

}  // namespace

ULVStatus TelemetryAggregatorConsumerLib::GetRawCounterData(const std::u16string& deviceInterface,
                                                            std::span<uint8_t> buffer, uint64_t indexOrAddress) const {
  const bool legacy = deviceInterface.empty();
  sys::Device device;
  if (legacy) {
    device = OpenLegacyDevice(m_Trace);
    if (!device) return kULVFailure;
  } else if (sys::OpenDevice(deviceInterface, sys::Sharing::None, device) != sys::kOk) {
    return kULVInterfaceNotOpenable;
  }
  if (buffer.empty()) {
    TRACE(m_Trace, TRACE_ERROR, "\n Memory allocation for counter data failed..");
    return legacy ? kULVFailure : kULVInvalidParameter;
  }

  if (legacy) {
    const sys::Error error = RequestWholeAnswer(device, kIoctlLegacyRawRead, BytesOf(indexOrAddress), buffer);
    if (error == sys::kOk) return kULVSuccess;
    TRACE(m_Trace, TRACE_ERROR, "\n Error in getting counter data !");
    return kULVFailure;
  }
  RawReadRequest request = {.index = static_cast<uint32_t>(indexOrAddress),
                            .sizeInUnits = static_cast<uint32_t>(buffer.size() / kRegionUnitBytes)};
  const sys::Error error = RequestWholeAnswer(device, kIoctlRawRead, BytesOf(request), buffer);
  if (error == sys::kOk) return kULVSuccess;
  TRACE(m_Trace, TRACE_ERROR, "\n Error in getting counter data with error = 0x%x!", error);
  return kULVFailure;
}

ULVStatus TelemetryAggregatorConsumerLib::DumpRawCounterDataToBuffer(std::span<const uint8_t> buffer, RawSampleMap& raw,
                                                                     uint64_t keyBase, DecoderFormat format) const {
  if (buffer.data() == nullptr) {
    TRACE(m_Trace, TRACE_ERROR, "\n counterData is NULL");
    return kULVNothingFound;
  }
  if (buffer.empty()) {
    TRACE(m_Trace, TRACE_ERROR, "\n counterBufSize is 0");
    return kULVInvalidParameter;
  }
  const ByteView words(buffer);
  // Most keys follow the one before them in text order too, which saves the search.
  auto hint = raw.end();
  for (size_t offset = 0; const auto word = words.Read<uint64_t>(offset); offset += kWordBytes) {
    hint = std::next(raw.try_emplace(hint, FormatKey(keyBase + offset, format), FormatValueText(*word)));
  }
  return kULVSuccess;
}

ULVStatus TelemetryAggregatorConsumerLib::ReadRegion(const AggDiscoveryRecord& record, RawSampleMap& raw) const {
  std::vector<uint8_t> buffer;
  if (!AllocateAnswer(buffer, record.size)) buffer.clear();  // which the read reports
  ULVStatus status = GetRawCounterData(record.deviceInterface, buffer, record.indexOrAddress);
  if (status != kULVSuccess) return status;
  const DecoderFormat format = record.decoderFile.format;
  status = DumpRawCounterDataToBuffer(buffer, raw, record.keyBase, format);
  if (format == DecoderFormat::Xml) {
    const auto first = raw.find(FormatKey(record.keyBase, format));
    if (first != raw.end() && first->second == kAllOnes) raw.erase(first);
  }
  return status;
}

bool TelemetryAggregatorConsumerLib::FitsIntoRead(const AggDiscoveryRecord& record, uint64_t& bytesSoFar) const {
  if (record.size > kMaxReadBytes - bytesSoFar) {
    TRACE(m_Trace, TRACE_ERROR, "\n Telemetry region 0x%x of %u bytes is left out: a read takes at most %llu bytes",
          record.guid, record.size, static_cast<unsigned long long>(kMaxReadBytes));
    return false;
  }
  bytesSoFar += record.size;
  return true;
}
