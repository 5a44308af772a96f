// The files that the module reads. The input's first byte says which kind the rest is:
// x an XML decoder file, j a JSON one, r a raw text list, s the residency file, d debug.conf.

#include <algorithm>
#include <exception>
#include <new>

#include "DebugTrace.h"
#include "IULVParser.h"
#include "Simulator.h"
#include "TempFolder.h"
#include "Text.h"

namespace {

// Has a sample of each kind that keeps state or looks at other samples.
constexpr std::string_view kKnownDecoder = R"(<Region><Word><description>0x0</description>
  <sample sampleID="XtalFreq" datatypeIDREF="txtal_strap"><lsb>0</lsb><msb>1</msb><size>2</size></sample>
  <sample sampleID="Pch" datatypeIDREF="tpch_time_s"><size>32</size></sample>
  <sample sampleID="Time" datatypeIDREF="txtal_time"><size>64</size></sample>
  <sample sampleID="IpuIsC6Residency" datatypeIDREF="t"><size>64</size></sample>
</Word></Region>)";

void Decode(IULVParser& parser, const SampleDescriptorTree& tree, const RawSampleMap& raw) {
  const auto decode = [&](std::string_view subGroup, bool all) {
    uint64_t count = 0;
    parser.DecodeSamples(tree, raw, subGroup, count, all);
    std::vector<DecodedSampleRecord> records(count);
    parser.CopyDecodedRecords(records);
    sim::AdvanceClock(1000);
  };
  decode("", true);
  if (!tree.empty() && !tree.begin()->second.empty())
    decode(tree.begin()->second.begin()->second.sampleSubGroup, false);
}

void ReadDecodingFile(const TempFolder& folder, char kind, std::string_view content) {
  const auto write = [&](const char* name, std::string_view text) { return PathToUtf8(folder.Write(name, text)); };
  const auto parser = CreateAggregatorParser();
  SampleDescriptorTree tree;
  RawSampleMap raw;
  uint64_t keyBase = 0;
  if (kind == 's') write("LpmResidencyData.json", content);
  if (kind == 'r') parser->ReadRawInputTextFile(write("raw.txt", content), raw);
  // The consumer takes anything that a parse raises as the file's fault, apart from running out of memory, which fails
  // the read; whatever else leaves a parse would leave the module too.
  try {
    if (kind == 'j') {
      const uint64_t jsonKeyBase = content.size();
      parser->ParseJsonDecoderFile(write("kvd.json", content), tree, {&jsonKeyBase, 1});
    } else {
      parser->ParseXmlDecoderFile(write("kvd.xml", kind == 'x' ? content : kKnownDecoder), tree, keyBase, 0, 0);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  for (const auto& group : tree) raw.emplace(group.first, "0xfedcba9876543211");
  Decode(*parser, tree, raw);
}

void ReadTraceConfiguration(const TempFolder& folder, std::string content) {
  // The file may name logs to create. Those must land in the temporary folder.
  std::ranges::replace(content, '/', '_');
  folder.Write("debug.conf", content);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  TraceModule first;
  TraceModule second;
  first.Register("Lib");
  second.Register("Other");
  TRACE(first, TRACE_ALL, "\n%s", "first");
  first.Unregister();
  TRACE(second, TRACE_ERROR, "\n%s", "second");
  second.Unregister();
  std::filesystem::current_path(previous);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.find_first_of("xjrsd") != 0) return 0;
  const TempFolder folder;
  sim::Boot({.executable = folder.Path() / "host.exe"});
  if (input[0] == 'd') {
    ReadTraceConfiguration(folder, std::string(input.substr(1)));
  } else {
    ReadDecodingFile(folder, input[0], input.substr(1));
  }
  return 0;
}
