// The legacy driver's sampler, which is started and stopped and gives a block of fixed size in between.
#include <algorithm>

#include "TelemetryAggregatorConsumerLib.h"
#include "TelemetryDrivers.h"

namespace {

// After its header, the block holds each sampler's sets; a set is its key and then its words.
constexpr size_t kBlockHeaderBytes = 128;
constexpr size_t kSetsPerSampler = 5;
constexpr size_t kSetBytes = (1 + MAX_NUM_OF_SAMPLER_OFFSET) * kWordBytes;
constexpr size_t kBlockBytes = kBlockHeaderBytes + kMaxSamplers * kSetsPerSampler * kSetBytes;
static_assert(kBlockBytes == 1488);

// These come before a start, on the same handle. Their answers are of no interest.
void SendOpeningRequests(const sys::Device& device) {
  const uint32_t tableSize = SendRequest(device, kIoctlLegacyDiscoveryTable, {}, {}).returned;
  std::vector<uint8_t> table;
  if (tableSize != 0 && AllocateAnswer(table, tableSize)) SendRequest(device, kIoctlLegacyDiscoveryTable, {}, table);
  ULVSamplerMetaData metaData;
  SendRequest(device, kIoctlLegacySamplerMetaData, {}, BytesOf(metaData));
}

}  // namespace

ULVStatus TelemetryAggregatorConsumerLib::GetULVSamplerMetaData(ULVSamplerMetaData& metaData) {
  TRACE(m_Trace, TRACE_ENTRY, "\nGetULVSamplerMetaData ");
  const sys::Device device = OpenLegacyDevice(m_Trace);
  if (!device) return kULVFailure;
  ULVSamplerMetaData reported;
  const DriverAnswer answer = SendRequest(device, kIoctlLegacySamplerMetaData, {}, BytesOf(reported));
  if (answer.bytes.Size() < sizeof(reported.count)) {
    TRACE(m_Trace, TRACE_ERROR, "\n Error in getting ULV Sampler MetaData ! ERROR = %d",
          static_cast<int>(answer.error));
    return SamplerQueryFailure(answer.error);
  }
  TRACE(m_Trace, TRACE_INFO, "\n ULV Sampler MetaData query success !");
  if (!IsSamplerCountSupported(reported.count)) return kULVFailure;
  const uint64_t delivered = (answer.bytes.Size() - sizeof(reported.count)) / sizeof(ULVSamplerInfo);
  metaData.count = std::min(reported.count, delivered);
  std::copy_n(reported.samplers.begin(), metaData.count, metaData.samplers.begin());
  m_SamplerMetaData = metaData;
  return kULVSuccess;
}

ULVStatus TelemetryAggregatorConsumerLib::StartULVSampling() {
  TRACE(m_Trace, TRACE_ENTRY, "\nStartULVSampling");
  if (m_Selections.count == 0) {
    TRACE(m_Trace, TRACE_ERROR, "\n Sampler not configured !");
    return kULVFailure;
  }
  const sys::Device device = OpenLegacyDevice(m_Trace);
  if (!device) return kULVFailure;
  SendOpeningRequests(device);
  ULVStatus lastFailure = kULVSuccess;
  for (size_t sampler = 0; sampler < m_SamplerMetaData.count; ++sampler) {
    if (const ULVStatus status = StartLegacySampler(device, sampler); status != kULVSuccess) lastFailure = status;
  }
  return lastFailure;
}

ULVStatus TelemetryAggregatorConsumerLib::StartLegacySampler(const sys::Device& device, size_t sampler) {
  SamplerState& state = m_Samplers[sampler];
  if (!state.running) {
    if (m_SamplerMetaData.samplers[sampler].available == 0 || state.block.active == 0) return kULVSuccess;
    SamplerConfigBlock unread;
    const sys::Error error = SendRequest(device, kIoctlLegacySamplerStart, BytesOf(state.block), BytesOf(unread)).error;
    if (error != sys::kOk && error != sys::kErrorOperationAborted) {
      TRACE(m_Trace, TRACE_ERROR, "\n Error in starting ULV Sampler !");
      ResetSamplerConfiguration();
      return kULVFailure;
    }
    state.running = true;
    if (error == sys::kOk) return kULVSuccess;
  }
  TRACE(m_Trace, TRACE_ERROR, "\n Sampler already started !");
  return kULVSamplerInUse;
}

ULVStatus TelemetryAggregatorConsumerLib::GetULVSampledData(std::vector<DecodedSampleRecord>& groups,
                                                            std::vector<ULVSampleRecord>& samples) {
  return ReadLegacySamplers({&groups, samples});
}

ULVStatus TelemetryAggregatorConsumerLib::GetULVSampledRawData(std::vector<ULVSampleRecord>& samples) {
  return ReadLegacySamplers({nullptr, samples});
}

ULVStatus TelemetryAggregatorConsumerLib::ReadLegacySamplers(SamplerRead read) {
  TRACE(m_Trace, TRACE_ENTRY, "\nGetRawULVSampledData");
  if (!IsAnySamplerRunning()) {
    TRACE(m_Trace, TRACE_ERROR, "\n Sampler is not running !");
    return kULVFailure;
  }
  const sys::Device device = OpenLegacyDevice(m_Trace);
  if (!device) return kULVFailure;
  std::array<uint8_t, kBlockBytes> block = {};
  const DriverAnswer answer = SendRequest(device, kIoctlLegacySamplerData, {}, block);
  if (answer.error != sys::kOk) {
    TRACE(m_Trace, TRACE_ERROR, "\n Error in getting raw ULV Sampler data !");
    return kULVFailure;
  }
  for (size_t sampler = 0; sampler < m_SamplerMetaData.count; ++sampler) {
    for (size_t set = 0; set < kSetsPerSampler; ++set) {
      const size_t offset = kBlockHeaderBytes + (sampler * kSetsPerSampler + set) * kSetBytes;
      ProcessSampleSet(sampler, set, answer.bytes, {offset, offset + kWordBytes, MAX_NUM_OF_SAMPLER_OFFSET}, read);
    }
  }
  read.Sort();
  return read.refused ? kULVFailure : read.status;
}

ULVStatus TelemetryAggregatorConsumerLib::StopULVSampling() {
  TRACE(m_Trace, TRACE_ENTRY, "\nStopULVSampling");
  if (!IsAnySamplerRunning()) {
    TRACE(m_Trace, TRACE_ERROR, "\n Cannot stop Sampler as it none of them are running !");
    return kULVFailure;
  }
  const sys::Device device = OpenLegacyDevice(m_Trace);
  if (!device) return kULVFailure;
  const sys::Error error = SendRequest(device, kIoctlLegacySamplerStop, {}, {}).error;
  if (error == sys::kOk) {
    ResetSamplerConfiguration();
  } else if (error == sys::kErrorOperationAborted) {
    TRACE(m_Trace, TRACE_ERROR, "\n Cannot stop Sampler as it is not running !");
  } else {
    TRACE(m_Trace, TRACE_ERROR, "\n Error in stopping ULV Sampler !");
    return kULVFailure;
  }
  for (SamplerState& sampler : m_Samplers) sampler.running = false;
  return kULVSuccess;
}

bool TelemetryAggregatorConsumerLib::IsAnySamplerRunning() const {
  return std::ranges::any_of(m_Samplers, &SamplerState::running);
}
