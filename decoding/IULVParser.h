// The decoder of hardware telemetry, as the consumer library sees it: decoder files and raw words in, named values out.
// It takes no lock, so calls on one parser must not overlap. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "DecodedSampleRecord.h"
#include "DecodingErrors.h"
#include "RawSampleMap.h"
#include "SampleDescriptor.h"
#include "ULVStatus.h"

class TraceModule;

// The records that one read may build: 1288 bytes each, and about as much again while they are handed out.
constexpr size_t kMaxReadRecords = 100'000;

class IULVParser {
 public:
  // Adds the file's groups to `tree`, and stores its first group id in `keyBase`. The residency readings start afresh
  // once the file is read. A file that cannot be opened gives kULVDecoderFileNotFound and a malformed one kULVFailure.
  // It raises DecoderFileUnreadable for a file that opens but cannot be read, DecoderFileRefused for one that passes a
  // bound on what decoder files may cost, and std::bad_alloc. None of these adds anything.
  virtual ULVStatus ParseXmlDecoderFile(const std::string& path, SampleDescriptorTree& tree, uint64_t& keyBase,
                                        uint64_t regionIndex, uint32_t telemetryGuid) = 0;

  // Reads the file once, and files its samples at each key base: group ids are the samples' byte offsets plus the key
  // base, in decimal. Without key bases, at 0. A file that cannot be opened gives kULVDecoderFileNotFound. It raises
  // DecoderFileUnreadable for a file that opens but cannot be read, a nlohmann::json::exception for a text that the
  // JSON library will not take (a parse error, or a number out of its range), MalformedDecoderFile for one that is no
  // decoder file, DecoderFileRefused for one that passes a bound, and std::bad_alloc; none of these adds anything. All
  // of them derive from std::exception.
  virtual ULVStatus ParseJsonDecoderFile(const std::string& path, SampleDescriptorTree& tree,
                                         std::span<const uint64_t> keyBases) = 0;

  // Replaces `raw` with the file's lines of the form "0xKEY, VALUE". A symbolic link is refused.
  virtual ULVStatus ReadRawInputTextFile(const std::string& path, RawSampleMap& raw) = 0;

  // Decodes one sub-group, or every sample, and adds the results to those that the parser holds. `count` becomes the
  // number held, but stays 0 when this call finds no sample to work on.
  virtual ULVStatus DecodeSamples(const SampleDescriptorTree& tree, const RawSampleMap& raw, std::string_view subGroup,
                                  uint64_t& count, bool allSamples) = 0;

  // Hands out the held results in the order of their names, as far as they fit, and forgets all of them.
  virtual ULVStatus CopyDecodedRecords(std::span<DecodedSampleRecord> records) = 0;

  // Begins a read: the records that DecodeSamples builds count from zero, up to kMaxReadRecords, whether or not they
  // have been handed out meanwhile. A decode that would build more raises ReadRefused and forgets every held result.
  virtual void StartRead() = 0;

  // One text for the whole process.
  virtual void SetCurrentAggregatorId(std::string_view id) = 0;
  [[nodiscard]] virtual std::string GetCurrentAggregatorId() const = 0;

  virtual ~IULVParser() = default;

  // Empty before the first detection, and "unknown" after one that found no code. Every parse detects anew.
  [[nodiscard]] virtual std::string GetPlatformCode() const = 0;
  virtual std::string DetectPlatformFromPath(std::string_view path) = 0;
};

// Null when memory is short. The parser traces through its owner's module, which must outlive it; without one, it
// traces nothing.
std::unique_ptr<IULVParser> CreateAggregatorParser(const TraceModule* trace = nullptr);
