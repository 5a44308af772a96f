// The sampler operations, which choose the generation of sampler by the platform.
#include <algorithm>

#include "OsMemory.h"
#include "TelemetryAggregatorConsumerLib.h"
#include "ULVTTelemetryWrapper.h"

namespace {

// A list of results on its way to a caller, who may have left out the pointers for it.
template <class Record>
class ResultArray {
 public:
  // Clears the count at once, so any later failure leaves the caller with 0. The array pointer is
  // not touched until HandOut.
  ResultArray(uint64_t* count, Record** array) : m_Count(count), m_Array(array) {
    if (m_Count != nullptr) *m_Count = 0;
  }

  std::vector<Record>& Records() { return m_Records; }

  // False when memory is short.
  [[nodiscard]] bool Prepare() {
    // Nothing to copy counts as success. With both pointers given and no records, HandOut then
    // writes a count of 0 and a null array.
    if (!IsWanted() || m_Records.empty()) return true;
    m_Copy.reset(static_cast<Record*>(osAlloc(m_Records.size() * sizeof(Record))));
    if (m_Copy) std::ranges::copy(m_Records, m_Copy.get());
    return m_Copy != nullptr;
  }

  void HandOut() {
    // Nothing from here on can fail, which is why it is kept apart from Prepare. The release
    // passes the block to the caller, who frees it through FreeULVTelemetryBuffer.
    if (!IsWanted()) return;
    *m_Count = m_Records.size();
    *m_Array = m_Copy.release();
  }

 private:
  // A count without an array, or the reverse, gets no results, and such a count stays 0.
  [[nodiscard]] bool IsWanted() const { return m_Count != nullptr && m_Array != nullptr; }

  uint64_t* m_Count;
  Record** m_Array;
  std::vector<Record> m_Records;
  // Owned here until it is handed out, so an early return frees it.
  OsBlock<Record> m_Copy;
};

// All of the arrays, or none.
template <class... Arrays>
ULVStatus HandOut(ULVStatus status, Arrays&... arrays) {
  if (status != kULVSuccess) return status;
  // Every block is obtained before any pointer is written. If the first array gets its block and
  // the second does not, the first is freed by its destructor and both counts stay 0.
  if (!(arrays.Prepare() && ...)) return kULVNoMemory;
  (arrays.HandOut(), ...);
  return kULVSuccess;
}

}  // namespace

ULVStatus ULVTTelemetryWrapper::GetULVSamplerMetaData(ULVSamplerMetaData& metaData) {
  if (!m_Consumer) return kULVFailure;
  const ULVStatus status = m_Consumer->HasHardwareSampler() ? m_Consumer->GetULVSamplerDiscovery(metaData)
                                                            : m_Consumer->GetULVSamplerMetaData(metaData);
  if (status != kULVSuccess) return status;
  // Where no driver answered, the count is still the caller's.
  const auto samplers = std::span(metaData.samplers).first(std::min<uint64_t>(metaData.count, kMaxSamplers));
  // This is what lets CanSample succeed. The view is capped at the array's size: a count of 5
  // looks at 2 entries, and a count of 0 at none.
  if (std::ranges::any_of(samplers, &ULVSamplerInfo::available)) m_SamplerAvailable = true;
  return kULVSuccess;
}

ULVStatus ULVTTelemetryWrapper::ConfigureULVSampling(const ULVSamplerConfig& wanted, bool lenient,
                                                     ULVSamplerConfig& accepted) {
  if (!CanSample()) return kULVFailure;
  return CatchNoMemory([&] { return m_Consumer->ConfigureULVSampling(wanted, lenient, accepted); });
}

ULVStatus ULVTTelemetryWrapper::GetSamplableMetrics(std::vector<std::string>& metrics) {
  if (!CanSample()) return kULVFailure;
  const ULVStatus status = CatchNoMemory([&] { return m_Consumer->GetSamplableMetrics(metrics); });
  // Running short may leave a partial list, which the caller could take for the whole.
  if (status == kULVNoMemory) metrics.clear();
  return status;
}

ULVStatus ULVTTelemetryWrapper::StartULVSampling() {
  if (!CanSample()) return kULVFailure;
  // With a hardware sampler there is no start call to the consumer, and success is reported at
  // once.
  return m_Consumer->HasHardwareSampler() ? kULVSuccess : m_Consumer->StartULVSampling();
}

ULVStatus ULVTTelemetryWrapper::GetULVSampledData(uint64_t* groupCount, DecodedSampleRecord** groups,
                                                  uint64_t* sampleCount, ULVSampleRecord** samples) {
  // Both are built before the consumer is checked, so the counts are 0 even when there is none.
  ResultArray decoded(groupCount, groups);
  ResultArray words(sampleCount, samples);
  if (!m_Consumer) return kULVFailure;
  const ULVStatus status = CatchNoMemory([&] {
    return m_Consumer->HasHardwareSampler()
               ? m_Consumer->GetULVHWSamplerPeriodicData(decoded.Records(), words.Records())
               : m_Consumer->GetULVSampledData(decoded.Records(), words.Records());
  });
  return HandOut(status, decoded, words);
}

ULVStatus ULVTTelemetryWrapper::GetULVSampledRawData(uint64_t* sampleCount, ULVSampleRecord** samples) {
  ResultArray words(sampleCount, samples);
  if (!m_Consumer) return kULVFailure;
  const ULVStatus status = CatchNoMemory([&] {
    return m_Consumer->HasHardwareSampler() ? m_Consumer->GetULVHWSamplerPeriodicRawData(words.Records())
                                            : m_Consumer->GetULVSampledRawData(words.Records());
  });
  return HandOut(status, words);
}

ULVStatus ULVTTelemetryWrapper::StopULVSampling() {
  // Needs only the consumer, not an available sampler. The wrapper takes no lock here, so a stop
  // does not wait in it for a running read.
  if (!m_Consumer) return kULVFailure;
  return m_Consumer->HasHardwareSampler() ? m_Consumer->StopULVHWSampler() : m_Consumer->StopULVSampling();
}
