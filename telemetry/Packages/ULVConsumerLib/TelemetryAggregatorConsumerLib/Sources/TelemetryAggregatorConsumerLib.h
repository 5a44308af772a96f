// The consumer side of the two telemetry drivers: it finds the driver, its regions of counter words and their decoder
// files, reads the words and has them decoded. The telemetry wrapper owns the one object.
//
// Calls must not overlap, with one exception: StopULVHWSampler may run beside a periodic read. Paths are UTF-8.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Bits.h"
#include "DebugTrace.h"
#include "IULVParser.h"
#include "SamplerState.h"
#include "SharedUseCount.h"
#include "SystemDevices.h"
#include "SystemServices.h"
#include "ULVTelemetryTypes.h"

enum class DecoderFormat { Xml, Json };

struct DecoderFile {
  std::string path;  // empty: there is none
  DecoderFormat format = DecoderFormat::Xml;
};

// One region of counter words.
struct AggDiscoveryRecord {
  uint64_t indexOrAddress = 0;  // the current driver's index, or the legacy driver's start address
  uint32_t size = 0;            // in bytes
  uint32_t guid = 0;
  DecoderFile decoderFile;
  // A word's key is this plus its byte offset. An XML file sets it when it is parsed; JSON regions lie end to end.
  uint64_t keyBase = 0;
  std::u16string deviceInterface;  // empty for the legacy driver
  bool parsed = false;             // or found unusable
};

// Points into buffers that the consumer owns until FreeParserRecords.
using RecordPointers = std::vector<const DecodedSampleRecord*>;

bool CompareGroupRecords(const DecodedSampleRecord& left, const DecodedSampleRecord& right);
bool CompareSampleRecords(const ULVSampleRecord& left, const ULVSampleRecord& right);

class TelemetryAggregatorConsumerLib {
 public:
  TelemetryAggregatorConsumerLib();
  TelemetryAggregatorConsumerLib(const TelemetryAggregatorConsumerLib&) = delete;
  TelemetryAggregatorConsumerLib& operator=(const TelemetryAggregatorConsumerLib&) = delete;
  ~TelemetryAggregatorConsumerLib();

  // Chooses the driver by the kULV flags. After a failure the object only needs to be destroyed.
  ULVStatus TelemetryAggConsumerLibInit(const uint8_t* flags);
  // Releases everything, also when it reports that the legacy service could not be stopped or removed.
  ULVStatus TelemetryAggConsumerLibUnInit();

  // DeviceTree.cpp
  ULVStatus GetDriverInstallPath(std::string& path) const;

  // LegacyService.cpp
  [[nodiscard]] bool IsDriverAutoLoaded() const;
  ULVStatus StopDriver();
  ULVStatus RemoveDriver();

  // Discovery.cpp
  ULVStatus GetDiscoveryTable();
  void FreeDiscoveryTable();
  [[nodiscard]] const std::vector<AggDiscoveryRecord>& DiscoveryRecords() const { return m_Records; }

  // RawCounters.cpp
  ULVStatus GetRawCounterData(const std::u16string& deviceInterface, std::span<uint8_t> buffer,
                              uint64_t indexOrAddress) const;
  // A key that is already in the map keeps its word.
  ULVStatus DumpRawCounterDataToBuffer(std::span<const uint8_t> buffer, RawSampleMap& raw, uint64_t keyBase,
                                       DecoderFormat format) const;
  // Both of the above for one region, whose decoder file has been parsed.
  ULVStatus ReadRegion(const AggDiscoveryRecord& record, RawSampleMap& raw) const;
  // The counter words of all regions that one read may take together: each word costs a few hundred bytes and a few
  // microseconds once it is in a raw sample map.
  static constexpr uint64_t kMaxReadBytes = 0x100000;
  // Whether the region still fits into a read that has taken `bytesSoFar`, to which it is then added. A region that
  // does not is traced, and left out of that read.
  bool FitsIntoRead(const AggDiscoveryRecord& record, uint64_t& bytesSoFar) const;

  // DecoderFiles.cpp
  ULVStatus SetDecoderDirectory(std::string_view directory);
  DecoderFile FindDecoderFileForGuid(uint32_t guid);
  // Only learns the platform code, from a file's path.
  ULVStatus LoadDecoderFiles();
  // A region without a usable file is reported once. A file that cannot be opened is tolerated, and tried next time.
  ULVStatus ParseAllAggregators();
  ULVStatus ParseAggregatorAtIndex(size_t index);
  ULVStatus ParseRawInputTextFile(const std::string& rawFile, RawSampleMap& raw, const std::string& decoderFile);
  ULVStatus GetDecoderInfo(std::string& platformCode) const;

  // ProcessedOutput.cpp. A failure by group id also drops the records of earlier calls.
  ULVStatus GetProcessedOutput(const RawSampleMap& raw, uint32_t groupId, RecordPointers& records);
  ULVStatus GetProcessedOutputByNames(const RawSampleMap& raw, std::span<const std::string> names,
                                      RecordPointers& records);
  // For a sample set: appends the samples of the named sub-groups, each with `key`.
  ULVStatus GetProcessedOutput(const RawSampleMap& raw, std::span<const std::string> names,
                               std::vector<DecodedSampleRecord>& records, uint64_t key);
  void FreeParserRecords(RecordPointers& records);

  // Capabilities.cpp
  ULVStatus GetAllTelemetryGroups(std::unique_ptr<std::string[]>& groups, uint32_t& count);
  ULVStatus GetULVTelemetryCaps(uint32_t groupId, std::string& capabilities);

  // MetricAliases.cpp. Appends the platform's residency sub-groups, which need a first reading before they say
  // anything.
  ULVStatus BuildMetricAliasList(std::vector<std::string>& aliases);
  // The newer platforms have the current driver's sampler; the others, and unknown ones, the legacy driver's.
  [[nodiscard]] bool HasHardwareSampler() const;

  // SamplerConfiguration.cpp
  ULVStatus ConfigureULVSampling(const ULVSamplerConfig& wanted, bool lenient, ULVSamplerConfig& accepted);
  void ResetSamplerConfiguration();
  ULVStatus GetSamplableMetrics(std::vector<std::string>& metrics);

  // LegacySampler.cpp
  ULVStatus GetULVSamplerMetaData(ULVSamplerMetaData& metaData);
  ULVStatus StartULVSampling();
  ULVStatus GetULVSampledData(std::vector<DecodedSampleRecord>& groups, std::vector<ULVSampleRecord>& samples);
  ULVStatus GetULVSampledRawData(std::vector<ULVSampleRecord>& samples);
  ULVStatus StopULVSampling();

  // HardwareSampler.cpp. The periodic reads block in the driver until there is data or the sampler is stopped.
  ULVStatus GetULVSamplerDiscovery(ULVSamplerMetaData& metaData);
  ULVStatus GetULVHWSamplerPeriodicData(std::vector<DecodedSampleRecord>& groups,
                                        std::vector<ULVSampleRecord>& samples);
  ULVStatus GetULVHWSamplerPeriodicRawData(std::vector<ULVSampleRecord>& samples);
  ULVStatus StopULVHWSampler();

 private:
  // Where one read of the samplers gathers its results.
  struct SamplerRead {
    std::vector<DecodedSampleRecord>* groups;  // null: the read does not decode
    std::vector<ULVSampleRecord>& samples;
    ULVStatus status = kULVSuccess;  // of the last decode
    bool refused = false;            // it would keep too many records, and fails whole

    void Refuse();
    void Sort() const;
  };
  // Where a sample set lies in an answer.
  struct SampleSetLayout {
    size_t keyOffset;
    size_t dataOffset;
    size_t dataCount;
  };
  enum class PeriodicOutcome { Served, Failed, Cancelled, NothingLeft, Refused };

  // TelemetryAggregatorConsumerLib.cpp
  ULVStatus EnterLegacyMode();
  ULVStatus LeaveLegacyMode();
  void ReleaseResources();

  // DeviceTree.cpp
  ULVStatus CheckForCorvULVDriver();
  void ReleaseDeviceInterfaces();
  static const std::vector<std::u16string>& DeviceInterfaces();
  static std::string ReadInstallPathValue(sys::Handle key);

  // Discovery.cpp
  ULVStatus GetDiscoveryTable_CorvULV();
  ULVStatus GetDiscoveryTable_Legacy();
  ULVStatus GetDiscoveryTableDetailsForTelemetryData_CorvULV(const std::u16string& deviceInterface, ByteView table);
  ULVStatus GetDiscoveryTableDetailsForTelemetryData_Legacy(ByteView table);
  void AddDiscoveryRecord(uint64_t indexOrAddress, uint32_t sizeInUnits, uint32_t guid,
                          const std::u16string& deviceInterface);
  void TraceDiscoveryRecords() const;

  // DecoderFiles.cpp
  void ScanDecoderDirectory();
  ULVStatus ParseDecoderFile(AggDiscoveryRecord& record, size_t index);

  // ProcessedOutput.cpp
  ULVStatus DecodeGroup(const RawSampleMap& raw, uint32_t groupId, RecordPointers& records);
  ULVStatus Decode(const RawSampleMap& raw, std::string_view name, bool allSamples,
                   std::vector<DecodedSampleRecord>& decoded);
  ULVStatus TakeDecodedRecords(uint64_t count, std::vector<DecodedSampleRecord>& decoded);
  void KeepParserBuffer(std::vector<DecodedSampleRecord> buffer, RecordPointers& records);
  template <class Operation>
  ULVStatus CatchRefusedRead(RecordPointers* records, Operation&& operation);

  // Capabilities.cpp
  [[nodiscard]] bool IsLegacyDriverGone() const;
  ULVStatus RebuildCapabilities();

  // SamplerConfiguration.cpp
  ULVStatus AcceptSelections(const ULVSamplerConfig& wanted, bool lenient);
  bool AcceptSelection(const std::string& name, const ULVSamplerConfig& wanted);
  ULVStatus OrderSampledWords();
  [[nodiscard]] std::optional<size_t> SamplerByRegion(const SampleDescriptor& sample) const;
  [[nodiscard]] std::optional<size_t> SamplerByGuid(const SampleDescriptor& sample) const;
  [[nodiscard]] uint64_t SamplerBase(size_t sampler) const;
  [[nodiscard]] uint64_t SelectionBit(size_t sampler, std::string_view groupId) const;
  [[nodiscard]] bool IsSelectableByRegion(std::string_view groupId, const SampleDescriptor& sample) const;

  // SampleSets.cpp, for both generations.
  [[nodiscard]] std::span<SamplerState> KnownSamplers();
  [[nodiscard]] bool IsSamplerCountSupported(uint64_t count) const;
  ULVStatus SamplerQueryFailure(sys::Error error);
  void ProcessSampleSet(size_t sampler, size_t setIndex, ByteView answer, SampleSetLayout layout, SamplerRead& read);

  // LegacySampler.cpp
  [[nodiscard]] bool IsAnySamplerRunning() const;
  ULVStatus StartLegacySampler(const sys::Device& device, size_t sampler);
  ULVStatus ReadLegacySamplers(SamplerRead read);

  // HardwareSampler.cpp
  ULVStatus ReadSamplerDiscoveryTable(ByteView table, ULVSamplerMetaData& metaData);
  ULVStatus ReadHardwareSamplers(SamplerRead read);
  PeriodicOutcome ReadHardwareSampler(const sys::Device& device, size_t sampler, SamplerRead& read, bool& delivered);
  [[nodiscard]] bool IsWithinPeriodicLimits(size_t sampler) const;
  void FillPeriodicRequest(size_t sampler, bool traceSelections, std::span<uint8_t> request) const;
  bool BeginPeriodicRequest(const sys::Device& device, size_t sampler);
  void EndPeriodicRequest();
  sys::Error CancelPeriodicRequest(std::unique_lock<std::mutex>& lock);

  TraceModule m_Trace;
  std::u16string m_DriverDescription;
  bool m_UsesDeviceInterfaces = false;  // holds one use of the process's list
  std::atomic<bool> m_LegacyMode = false;
  SharedUseCount m_LegacyUsers;
  bool m_CountedUser = false;
  sys::Service m_ServiceManager;  // from StopDriver to RemoveDriver

  std::vector<uint8_t> m_AggDiscoveryTables;  // the last one that was fetched
  bool m_TableAvailable = false;
  std::vector<AggDiscoveryRecord> m_Records;

  std::string m_DecoderDirectory;
  // The decoder files of the folder as it was listed, in its order, and those named after a GUID.
  struct DecoderFolder {
    std::vector<DecoderFile> files;
    std::unordered_map<uint32_t, size_t> byGuid;  // into `files`
  };
  std::optional<DecoderFolder> m_DecoderFolder;  // nothing until it is listed
  std::unique_ptr<IULVParser> m_Parser;
  SampleDescriptorTree m_Descriptors;
  std::vector<std::vector<DecodedSampleRecord>> m_ParserBuffers;
  std::multimap<std::string, std::string> m_Capabilities;  // from sub-group to sample name

  int32_t m_PlatformIndex = -1;
  std::vector<std::string> m_ResidencyNames;
  std::vector<std::string> m_BlockedResidencyNames;

  ULVSamplerMetaData m_SamplerMetaData;
  SamplerSelectionTable m_Selections;
  std::array<SamplerState, kMaxSamplers> m_Samplers;
  // Guards the pending request and, between a periodic read and a stop, the blocks' active flags. The reader takes it
  // before it closes its handle, so a handle found here is open. It is never held across the blocking request.
  std::mutex m_PendingMutex;
  sys::Handle m_PendingRequest = nullptr;
};
