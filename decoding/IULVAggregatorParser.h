// The implementation of IULVParser. Each of the three kinds of input file has a source file of its own.
#pragma once

#include <string>

#include "DecoderFileContent.h"
#include "IULVParser.h"
#include "TransformRegistry.h"

class IULVAggregatorParser final : public IULVParser {
 public:
  explicit IULVAggregatorParser(const TraceModule* trace) : m_Registry(trace) {}

  ULVStatus ParseXmlDecoderFile(const std::string& path, SampleDescriptorTree& tree, uint64_t& keyBase,
                                uint64_t regionIndex, uint32_t telemetryGuid) override;
  ULVStatus ParseJsonDecoderFile(const std::string& path, SampleDescriptorTree& tree,
                                 std::span<const uint64_t> keyBases) override;
  ULVStatus ReadRawInputTextFile(const std::string& path, RawSampleMap& raw) override;
  ULVStatus DecodeSamples(const SampleDescriptorTree& tree, const RawSampleMap& raw, std::string_view subGroup,
                          uint64_t& count, bool allSamples) override;
  ULVStatus CopyDecodedRecords(std::span<DecodedSampleRecord> records) override;
  void StartRead() override;
  void SetCurrentAggregatorId(std::string_view id) override;
  [[nodiscard]] std::string GetCurrentAggregatorId() const override;
  [[nodiscard]] std::string GetPlatformCode() const override;
  std::string DetectPlatformFromPath(std::string_view path) override;

 private:
  void DecodeOneSample(const SampleDescriptorTree& tree, const RawSampleMap& raw, std::string_view groupKey,
                       std::string_view rawValue, uint64_t& count, const SampleGroup::value_type& sample);
  [[noreturn]] void RefuseRead();

  TransformRegistry m_Registry;
  SubGroupIndex m_SubGroupIndex;
  std::string m_PlatformCode;
  uint64_t m_StartBuiltBytes = 0;  // by the decoder files of the start, kept from one file to the next
  size_t m_ReadRecords = 0;        // built since the last StartRead
};
