// The processor's hardware telemetry: snapshots of named values, and samplers that capture chosen words repeatedly.
// ULVTTelemetryWrapper::AcquireInstance gives the one object.
//
// Callers serialise their calls, with one exception: StopULVSampling may run beside a read of the hardware sampler.
// Every array of records that is handed out goes back through FreeULVTelemetryBuffer. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DecodedSampleRecord.h"
#include "ULVStatus.h"
#include "ULVTelemetryTypes.h"

struct ULVTelemetryHeaderInfo {
  std::vector<uint32_t> guids;  // of all regions
  std::string revision;
  std::string productId;
  std::string source;
  std::string decoderInfo;  // the platform code
};

class ULVTelemetry {
 public:
  // Acquiring and releasing the instance call these. `flags` points to a combination of the kULV flags.
  virtual ULVStatus InitULVTelemetry(const uint8_t* flags) = 0;
  virtual ULVStatus UnInitULVTelemetry() = 0;

  // Takes the place of the driver's own folder of decoder files, from the next initialisation on.
  virtual ULVStatus SetULVDecoderPath(const std::string& directory) = 0;

  // {"ULVCapabilities": {SUBGROUP: [SAMPLE, ...]}} of one group, or of all for id 0. A group without samples leaves
  // the text as it is.
  virtual ULVStatus GetULVTelemetryCaps(uint32_t groupId, std::string& capabilities) = 0;

  // The second argument is ignored.
  virtual void FreeULVTelemetryBuffer(void* buffer, uint8_t isArray) = 0;

  // Each reads the hardware once, and gives null and a count of 0 when there is nothing. Without a count there is no
  // array either. Names that are not described are passed over, whereas any id that fails makes the whole read fail.
  virtual DecodedSampleRecord* GetAllULVTelemetryData(uint64_t* count) = 0;
  virtual DecodedSampleRecord* GetULVTelemetryDataByName(const std::string& name, uint64_t* count) = 0;
  virtual DecodedSampleRecord* GetULVTelemetryDataById(uint32_t groupId, uint64_t* count) = 0;
  virtual DecodedSampleRecord* GetULVTelemetryDataByNames(const std::vector<std::string>& names, uint64_t* count) = 0;
  virtual DecodedSampleRecord* GetULVTelemetryDataByIds(const std::vector<uint32_t>& groupIds, uint64_t* count) = 0;

  // The sub-groups of the decoder files, in ascending order.
  virtual ULVStatus GetAllULVTelemetryGroups(std::unique_ptr<std::string[]>& groups, uint32_t& count) = 0;
  virtual ULVStatus GetULVTelemetryHeaderInfo(ULVTelemetryHeaderInfo& info) = 0;
  virtual ULVStatus GetULVDecoderInfo(std::string& platformCode) = 0;

  // The samplers, in the order of their use. Configuring, listing and starting fail until the first of these has found
  // an available sampler. A lenient configuration passes over the names that cannot be sampled.
  virtual ULVStatus GetULVSamplerMetaData(ULVSamplerMetaData& metaData) = 0;
  virtual ULVStatus ConfigureULVSampling(const ULVSamplerConfig& wanted, bool lenient, ULVSamplerConfig& accepted) = 0;
  virtual ULVStatus GetSamplableMetrics(std::vector<std::string>& metrics) = 0;
  virtual ULVStatus StartULVSampling() = 0;
  // The arrays are sorted by key, and are handed out only on success and only together with their counts.
  virtual ULVStatus GetULVSampledData(uint64_t* groupCount, DecodedSampleRecord** groups, uint64_t* sampleCount,
                                      ULVSampleRecord** samples) = 0;
  virtual ULVStatus GetULVSampledRawData(uint64_t* sampleCount, ULVSampleRecord** samples) = 0;
  virtual ULVStatus StopULVSampling() = 0;

  // Decodes recorded words in place of the hardware's, adding the XML decoder file to those of the regions.
  // Leaves the count alone when either file is unusable.
  virtual DecodedSampleRecord* GetULVTelemetryDataFromRawFile(const std::string& rawFile,
                                                              const std::string& decoderFile, uint64_t* count) = 0;

  virtual ~ULVTelemetry() = default;
};
