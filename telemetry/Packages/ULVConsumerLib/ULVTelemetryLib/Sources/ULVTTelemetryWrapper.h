// The implementation of ULVTelemetry over the consumer library, and the process's one instance of it.
// Any thread may acquire and release.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RawSampleMap.h"
#include "ULVTelemetry.h"

class TelemetryAggregatorConsumerLib;

class ULVTTelemetryWrapper final : public ULVTelemetry {
 public:
  // Only the call that creates the instance reads the flags. Null when it cannot be initialised. A decoder folder that
  // cannot be examined raises std::filesystem::filesystem_error. Neither failure leaves anything behind.
  static ULVTelemetry* AcquireInstance(const uint8_t* flags);
  // The last release destroys the instance. Any other pointer is ignored.
  static void ReleaseInstance(ULVTelemetry* instance);

  // Not yet initialised. Null when memory is short.
  static std::unique_ptr<ULVTTelemetryWrapper> Create();
  ~ULVTTelemetryWrapper() override;

  ULVStatus InitULVTelemetry(const uint8_t* flags) override;
  ULVStatus UnInitULVTelemetry() override;
  ULVStatus SetULVDecoderPath(const std::string& directory) override;
  ULVStatus GetULVTelemetryCaps(uint32_t groupId, std::string& capabilities) override;
  void FreeULVTelemetryBuffer(void* buffer, uint8_t isArray) override;
  DecodedSampleRecord* GetAllULVTelemetryData(uint64_t* count) override;
  DecodedSampleRecord* GetULVTelemetryDataByName(const std::string& name, uint64_t* count) override;
  DecodedSampleRecord* GetULVTelemetryDataById(uint32_t groupId, uint64_t* count) override;
  DecodedSampleRecord* GetULVTelemetryDataByNames(const std::vector<std::string>& names, uint64_t* count) override;
  DecodedSampleRecord* GetULVTelemetryDataByIds(const std::vector<uint32_t>& groupIds, uint64_t* count) override;
  ULVStatus GetAllULVTelemetryGroups(std::unique_ptr<std::string[]>& groups, uint32_t& count) override;
  ULVStatus GetULVTelemetryHeaderInfo(ULVTelemetryHeaderInfo& info) override;
  ULVStatus GetULVDecoderInfo(std::string& platformCode) override;
  ULVStatus GetULVSamplerMetaData(ULVSamplerMetaData& metaData) override;
  ULVStatus ConfigureULVSampling(const ULVSamplerConfig& wanted, bool lenient, ULVSamplerConfig& accepted) override;
  ULVStatus GetSamplableMetrics(std::vector<std::string>& metrics) override;
  ULVStatus StartULVSampling() override;
  ULVStatus GetULVSampledData(uint64_t* groupCount, DecodedSampleRecord** groups, uint64_t* sampleCount,
                              ULVSampleRecord** samples) override;
  ULVStatus GetULVSampledRawData(uint64_t* sampleCount, ULVSampleRecord** samples) override;
  ULVStatus StopULVSampling() override;
  DecodedSampleRecord* GetULVTelemetryDataFromRawFile(const std::string& rawFile, const std::string& decoderFile,
                                                      uint64_t* count) override;

 private:
  // Decodes a raw sample map into m_Records.
  using Decoder = std::function<ULVStatus(const RawSampleMap&)>;

  ULVTTelemetryWrapper();

  ULVStatus SetUpConsumer();
  ULVStatus SettleDecoderDirectory();
  [[nodiscard]] bool CanSample() const { return m_Consumer && m_SamplerAvailable; }

  DecodedSampleRecord* Read(const Decoder& decode, uint64_t* count, const RawSampleMap* recorded = nullptr);
  ULVStatus ReadRawCounters(RawSampleMap& raw);
  // These three run under the read mutex.
  void PrimeMetricAliases();
  void ReadMetricAliasList();
  ULVStatus ReadAllRegions(RawSampleMap& raw);
  DecodedSampleRecord* CopyRecordsToBuffer(uint64_t& count) const;

  std::unique_ptr<TelemetryAggregatorConsumerLib> m_Consumer;  // there exactly while the wrapper is initialised
  std::vector<const DecodedSampleRecord*> m_Records;           // of the read in progress, in the consumer's buffers
  std::vector<std::string> m_MetricAliases;
  bool m_AliasesPrimed = false;
  std::string m_DecoderDirectory;
  bool m_SamplerAvailable = false;
};
