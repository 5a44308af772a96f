// The current driver's sampler. It needs no start: each read is a request that blocks until its sample sets are there.
#include <algorithm>
#include <cstring>

#include "SystemClock.h"
#include "TelemetryAggregatorConsumerLib.h"
#include "TelemetryDrivers.h"

namespace {

constexpr uint32_t kMaxDiscoveryBytes = 5120;
constexpr size_t kSamplerCountOffset = 4;
constexpr size_t kFirstSamplerOffset = 20;
constexpr size_t kSamplerStride = 36;

// The part of a sampler's entry that is read.
struct SamplerEntry {
  uint32_t id;
  uint32_t unused;
  uint32_t driverValue;
  uint32_t selectionCount;
  uint32_t alsoUnused;
  uint32_t dataCount;
};
static_assert(sizeof(SamplerEntry) == 24);

// The selection vectors follow, and then one more word of zeros.
struct PeriodicRequest {
  uint32_t leadingOne = 1;
  std::array<uint32_t, 3> zeros = {};
  uint32_t samplerIndex = 0;
  uint32_t driverParameter = 0;
  uint32_t sampleSets = 0;
  uint32_t trailingOne = 1;
  uint32_t selectionCount = 0;
  uint32_t padding = 0;
};
static_assert(sizeof(PeriodicRequest) == 40);

constexpr int kMaxSelectionCount = 256;
constexpr int kMaxDataCount = 1024;
constexpr int kMaxSampleSets = 1024;

// A set is its key, a word that is not read, and its data. The driver wants room for one more word a set.
constexpr size_t kSetHeaderBytes = 2 * kWordBytes;
constexpr size_t SetBytes(size_t dataCount) { return kSetHeaderBytes + dataCount * kWordBytes; }
constexpr size_t AnswerBytes(size_t sets, size_t dataCount) { return sets * (SetBytes(dataCount) + kWordBytes); }
constexpr size_t RequestBytes(size_t vectors) { return sizeof(PeriodicRequest) + (vectors + 1) * kWordBytes; }

// Within the three limits, no size or position can overflow or be too large.
static_assert(AnswerBytes(kMaxSampleSets, kMaxDataCount) <= kMaxAnswerBytes);
static_assert(RequestBytes(kMaxSelectionCount) <= kMaxAnswerBytes);

// How long a stop waits for a request that is on its way into the driver, or out of it.
constexpr int kCancelRetries = 100;
constexpr uint32_t kCancelPollMs = 1;

bool IsActive(const SamplerState& sampler) { return sampler.block.active != 0; }

}  // namespace

ULVStatus TelemetryAggregatorConsumerLib::GetULVSamplerDiscovery(ULVSamplerMetaData& metaData) {
  TRACE(m_Trace, TRACE_ENTRY, "GetULVSamplerDiscovery");
  if (DeviceInterfaces().empty()) return kULVSuccess;
  // An interface that cannot be asked, or whose answer is refused, is passed over: another one may deliver the table.
  // One that says the samplers are in use has the last word, as they are then marked running.
  bool delivered = false;
  bool inUse = false;
  for (const std::u16string& path : DeviceInterfaces()) {
    TRACE(m_Trace, TRACE_INFO, "\n Device Interface Instance obtained ..... ");
    const sys::Device device = OpenDeviceInterface(m_Trace, path);
    if (!device) continue;
    TRACE(m_Trace, TRACE_INFO, "\n Handle to CorvULV.sys device interface opened.");
    uint32_t size = 0;
    if (const sys::Error error = RequestWholeAnswer(device, kIoctlSamplerDiscoverySize, {}, BytesOf(size))) {
      TRACE(m_Trace, TRACE_ERROR, "\n DeviceIoControl for getting Sampler discovery size failed with status = 0x%x",
            error);
      continue;
    }
    TRACE(m_Trace, TRACE_INFO, "\n Sampler Discovery size obtained.");
    if (size > kMaxDiscoveryBytes) {
      TRACE(m_Trace, TRACE_ERROR, "\n Sampler Discovery size is too large: %d bytes", static_cast<int>(size));
      continue;
    }
    std::vector<uint8_t> buffer;
    if (!AllocateAnswer(buffer, size)) continue;
    const DriverAnswer table = SendRequest(device, kIoctlSamplerDiscoveryTable, {}, buffer);
    if (table.error != sys::kOk) {
      TraceTableFailure(m_Trace, table.error);
      if (SamplerQueryFailure(table.error) == kULVSamplerInUse) inUse = true;
      continue;
    }
    TRACE(m_Trace, TRACE_INFO, "\n Sampler Discovery obtained from CorvULV.sys.");
    if (ReadSamplerDiscoveryTable(table.bytes, metaData) == kULVSuccess) delivered = true;
  }
  if (inUse) return kULVSamplerInUse;
  return delivered ? kULVSuccess : kULVFailure;
}

// Samplers whose entries were not delivered do not count. A refused table leaves both records as they were, which may
// be what another interface delivered.
ULVStatus TelemetryAggregatorConsumerLib::ReadSamplerDiscoveryTable(ByteView table, ULVSamplerMetaData& metaData) {
  ULVSamplerMetaData read = metaData;
  read.count = table.Read<uint32_t>(kSamplerCountOffset).value_or(0);
  if (!IsSamplerCountSupported(read.count)) return kULVFailure;
  for (size_t sampler = 0; sampler < read.count; ++sampler) {
    if (const auto entry = table.Read<SamplerEntry>(kFirstSamplerOffset + sampler * kSamplerStride)) {
      read.samplers[sampler] = {1, entry->driverValue, entry->selectionCount, entry->dataCount, entry->id};
    } else {
      read.count = sampler;
    }
  }
  metaData = read;
  m_SamplerMetaData = read;
  return kULVSuccess;
}

ULVStatus TelemetryAggregatorConsumerLib::GetULVHWSamplerPeriodicData(std::vector<DecodedSampleRecord>& groups,
                                                                      std::vector<ULVSampleRecord>& samples) {
  TRACE(m_Trace, TRACE_ENTRY, "\nGetULVHWSamplerPeriodicData");
  return ReadHardwareSamplers({&groups, samples});
}

ULVStatus TelemetryAggregatorConsumerLib::GetULVHWSamplerPeriodicRawData(std::vector<ULVSampleRecord>& samples) {
  TRACE(m_Trace, TRACE_ENTRY, "\nGetULVHWSamplerPeriodicRawData");
  return ReadHardwareSamplers({nullptr, samples});
}

ULVStatus TelemetryAggregatorConsumerLib::ReadHardwareSamplers(SamplerRead read) {
  const bool raw = read.groups == nullptr;
  bool succeeded = DeviceInterfaces().empty();  // on any interface
  for (const std::u16string& path : DeviceInterfaces()) {
    TRACE(m_Trace, TRACE_INFO, "\n Device Interface Instance obtained ..... ");
    const sys::Device device = OpenDeviceInterface(m_Trace, path, raw ? sys::Sharing::ReadWrite : sys::Sharing::None);
    if (!device) continue;
    auto outcome = PeriodicOutcome::Served;
    for (size_t sampler = 0; sampler < m_SamplerMetaData.count && outcome == PeriodicOutcome::Served; ++sampler) {
      outcome = ReadHardwareSampler(device, sampler, read, succeeded);
    }
    if (outcome == PeriodicOutcome::Refused || read.refused) return kULVFailure;
    if (outcome == PeriodicOutcome::NothingLeft || (outcome == PeriodicOutcome::Cancelled && raw)) return kULVSuccess;
    if (outcome == PeriodicOutcome::Cancelled) read.status = kULVSuccess;
    if (outcome != PeriodicOutcome::Failed) succeeded = true;
  }
  return succeeded ? read.status : kULVFailure;
}

TelemetryAggregatorConsumerLib::PeriodicOutcome TelemetryAggregatorConsumerLib::ReadHardwareSampler(
    const sys::Device& device, size_t sampler, SamplerRead& read, bool& delivered) {
  if (!IsWithinPeriodicLimits(sampler)) return PeriodicOutcome::Refused;
  const ULVSamplerInfo& info = m_SamplerMetaData.samplers[sampler];
  const size_t sets = m_Samplers[sampler].block.sampleSets;
  std::vector<uint8_t> request;
  std::vector<uint8_t> buffer;
  if (!AllocateAnswer(request, RequestBytes(info.selectionCount)) ||
      !AllocateAnswer(buffer, AnswerBytes(sets, info.dataCount))) {
    TRACE(m_Trace, TRACE_ERROR, "\nMemory allocation is failed.");
    return PeriodicOutcome::Refused;
  }
  if (buffer.empty()) {
    // A sampler without selections asks for no sets, and must not hide one after it that has some.
    const auto wantsSets = [](const SamplerState& later) { return later.block.sampleSets != 0; };
    const bool more = std::ranges::any_of(KnownSamplers().subspan(sampler), wantsSets);
    return more ? PeriodicOutcome::Served : PeriodicOutcome::NothingLeft;
  }
  const bool raw = read.groups == nullptr;
  FillPeriodicRequest(sampler, !raw, request);

  if (!BeginPeriodicRequest(device, sampler)) return PeriodicOutcome::Served;
  const DriverAnswer answer = SendRequest(device, kIoctlSamplerPeriodic, request, buffer);
  EndPeriodicRequest();
  if (answer.error != sys::kOk) {
    TRACE(m_Trace, TRACE_ERROR,
          raw ? "\n DeviceIoControl for getting Sampler Periodic failed with status 0x%x"
              : "\n DeviceIoControl for getting Sampler Periodic failed with status = 0x%x",
          answer.error);
    return answer.error == sys::kErrorOperationAborted ? PeriodicOutcome::Cancelled : PeriodicOutcome::Failed;
  }

  TRACE(m_Trace, TRACE_INFO, "\n Sampler Periodic Data is obtained from CorvULV.sys.");
  delivered = true;
  for (size_t set = 0; set < sets; ++set) {
    const size_t offset = set * SetBytes(info.dataCount);
    ProcessSampleSet(sampler, set, answer.bytes, {offset, offset + kSetHeaderBytes, info.dataCount}, read);
  }
  read.Sort();
  return PeriodicOutcome::Served;
}

bool TelemetryAggregatorConsumerLib::IsWithinPeriodicLimits(size_t sampler) const {
  const auto isWithin = [this](const char* message, unsigned long long value, int limit) {
    if (value <= static_cast<unsigned long long>(limit)) return true;
    TRACE(m_Trace, TRACE_ERROR, message, value, limit);
    return false;
  };
  const ULVSamplerInfo& info = m_SamplerMetaData.samplers[sampler];
  return isWithin("\n Invalid SelectionCount: %llu (max: %d)", info.selectionCount, kMaxSelectionCount) &&
         isWithin("\n Invalid DataCount: %llu (max: %d)", info.dataCount, kMaxDataCount) &&
         isWithin("\n Invalid SampleSets: %llu (max: %d)", m_Samplers[sampler].block.sampleSets, kMaxSampleSets);
}

void TelemetryAggregatorConsumerLib::FillPeriodicRequest(size_t sampler, bool traceSelections,
                                                         std::span<uint8_t> request) const {
  const SamplerConfigBlock& block = m_Samplers[sampler].block;
  const PeriodicRequest header = {
      .samplerIndex = static_cast<uint32_t>(sampler),
      .driverParameter = static_cast<uint32_t>(block.driverParameter),
      .sampleSets = block.sampleSets,
      .selectionCount = static_cast<uint32_t>(m_SamplerMetaData.samplers[sampler].selectionCount)};
  std::memcpy(request.data(), &header, sizeof(header));
  for (unsigned long long vector = 0; vector < header.selectionCount; ++vector) {
    if (vector == MAX_SAMPLER_VECTORS) {
      TRACE(m_Trace, TRACE_ERROR,
            "\n SelectIndex %llu exceeds MAX_SAMPLER_VECTORS (%d). Breaking loop to prevent out-of-bounds access to "
            "SamplerSelections array.",
            vector, MAX_SAMPLER_VECTORS);
      break;
    }
    std::memcpy(&request[sizeof(header) + vector * kWordBytes], &block.selections[vector], kWordBytes);
    if (traceSelections) {
      TRACE(m_Trace, TRACE_ERROR, "\n [DBG] IOCTL Sampler[%lu] Selections[%llu]=0x%016llX",
            static_cast<unsigned long>(sampler), vector, static_cast<unsigned long long>(block.selections[vector]));
    }
  }
}

// False when the sampler is not to be read, which a stop on another thread may just have decided.
bool TelemetryAggregatorConsumerLib::BeginPeriodicRequest(const sys::Device& device, size_t sampler) {
  const std::lock_guard lock(m_PendingMutex);
  if (m_SamplerMetaData.samplers[sampler].available == 0 || !IsActive(m_Samplers[sampler])) return false;
  m_PendingRequest = device.Get();
  return true;
}

void TelemetryAggregatorConsumerLib::EndPeriodicRequest() {
  const std::lock_guard lock(m_PendingMutex);
  m_PendingRequest = nullptr;
}

// A cancel that finds no request may have come too early just as well as too late. Only the reader can tell, by ending
// the request, so it is let in between the attempts.
sys::Error TelemetryAggregatorConsumerLib::CancelPeriodicRequest(std::unique_lock<std::mutex>& lock) {
  if (m_PendingRequest == nullptr) return sys::kOk;
  for (int retries = 0; m_PendingRequest != nullptr; ++retries) {
    const sys::Error error = sys::CancelDeviceRequests(m_PendingRequest);
    if (error != sys::kErrorNotFound || retries == kCancelRetries) return error;
    lock.unlock();
    sys::WaitForOtherThread(kCancelPollMs);
    lock.lock();
  }
  return sys::kErrorNotFound;
}

ULVStatus TelemetryAggregatorConsumerLib::StopULVHWSampler() {
  TRACE(m_Trace, TRACE_ENTRY, "StopULVHWSampler");
  std::unique_lock lock(m_PendingMutex);
  if (std::ranges::none_of(KnownSamplers(), IsActive)) {
    TRACE(m_Trace, TRACE_ERROR, "\n Cannot stop Sampler as it none of them are running !");
    return kULVFailure;
  }
  const sys::Error error = CancelPeriodicRequest(lock);
  if (error == sys::kErrorNotFound) return kULVSuccess;  // the request has just completed
  if (error != sys::kOk) {
    TRACE(m_Trace, TRACE_ERROR, "\n Error in stopping ULV Sampler via CancelIoEx !");
    return kULVFailure;
  }
  // The selections stay, so there is no new configuration before the next initialisation.
  for (SamplerState& sampler : KnownSamplers()) {
    sampler.running = false;
    sampler.block.active = 0;
  }
  return kULVSuccess;
}
