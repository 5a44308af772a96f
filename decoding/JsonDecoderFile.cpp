// JSON decoder files: {"any name": {"transformations_mapping": {"SUBGROUP.Sample": ...}, "samples": {"Sample": {...}}}}
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "IULVAggregatorParser.h"
#include "InputFile.h"
#include "Text.h"

namespace {

using Json = nlohmann::json;
using SubGroupsBySample = std::map<std::string, std::string, std::less<>>;

// Serialising a value recurses once for each level.
constexpr int kMaxMemberDepth = 32;

[[noreturn]] void RefuseFile(const char* reason) {
  constexpr int kWrongTypeError = 302;
  throw Json::type_error::create(kWrongTypeError, reason, nullptr);
}

bool IsDeeperThan(const Json& value, int depth) {
  if (!value.is_structured()) return false;
  return depth == 0 ||
         std::any_of(value.begin(), value.end(), [=](const Json& inner) { return IsDeeperThan(inner, depth - 1); });
}

// A missing member reads as null, and a string keeps its quotes.
std::string MemberText(Json& sample, const char* member) {
  const Json& value = sample[member];
  if (IsDeeperThan(value, kMaxMemberDepth)) RefuseFile("a sample's member is nested too deeply");
  return value.dump();
}

std::string UnquotedMemberText(Json& sample, const char* member) {
  std::string text = MemberText(sample, member);
  std::erase(text, '"');
  return text;
}

// What is no byte offset stays as written, and so matches no raw key.
std::string GroupId(Json& sample, uint64_t keyBase) {
  const Json& offset = sample["offset"];
  if (offset.is_number_unsigned() || (offset.is_number_integer() && offset == 0)) {
    const auto bytes = offset.get<uint64_t>();
    if (bytes <= std::numeric_limits<uint64_t>::max() - keyBase) return std::to_string(keyBase + bytes);
  }
  return MemberText(sample, "offset");
}

SubGroupsBySample ReadSubGroups(Json& mapping) {
  SubGroupsBySample subGroups;
  for (const auto& member : mapping.items()) {
    const std::string& key = member.key();
    const size_t dot = key.find('.');
    subGroups.try_emplace(dot == std::string::npos ? key : key.substr(dot + 1), key.substr(0, dot));
  }
  return subGroups;
}

void ReadFields(Json& sample, SampleDescriptor& descriptor) {
  descriptor.name = UnquotedMemberText(sample, "sampleID");
  descriptor.datatype = UnquotedMemberText(sample, "datatypeID");
  descriptor.description = MemberText(sample, "description");
  descriptor.lsb = UnquotedMemberText(sample, "lsb");
  descriptor.msb = UnquotedMemberText(sample, "msb");
  descriptor.size = UnquotedMemberText(sample, "size");
  descriptor.sampleType = MemberText(sample, "sampleType");
}

}  // namespace

ULVStatus IULVAggregatorParser::ParseJsonDecoderFile(const std::string& path, SampleDescriptorTree& tree,
                                                     uint64_t keyBase) {
  std::ifstream file = OpenInputFile(PathFromUtf8(path));
  const std::optional<uint64_t> fileBytes = InputFileSize(file);
  if (fileBytes > kMaxDecoderFileBytes) RefuseFile("the file is larger than any decoder file");
  Json root = Json::parse(file);
  if (root.empty()) RefuseFile("the root has no member");
  Json& region = root.front();
  const SubGroupsBySample subGroups = ReadSubGroups(region["transformations_mapping"]);
  DetectPlatformFromPath(path);

  DecoderFileContent content(fileBytes.value_or(0));
  SampleDescriptor descriptor;  // a sample that the mapping does not name is in the sub-group of the one before it
  for (const auto& member : region["samples"].items()) {
    ReadFields(member.value(), descriptor);
    const std::string groupId = GroupId(member.value(), keyBase);
    m_Registry.ApplyLpmDatatype(descriptor.name, m_PlatformCode, descriptor.datatype);
    if (const auto found = subGroups.find(member.key()); found != subGroups.end()) {
      descriptor.sampleSubGroup = found->second;
    }
    if (!content.NoteSample(member.key(), descriptor, groupId, true)) RefuseFile("the samples build too much");
    content.Groups()[groupId].try_emplace(member.key(), descriptor);
  }
  for (auto& [groupId, samples] : content.Groups()) tree[groupId].merge(samples);
  m_SubGroupIndex.merge(content.SubGroups());
  return kULVSuccess;
}
