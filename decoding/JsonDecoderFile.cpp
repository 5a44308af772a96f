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

// Null when the member is absent, as in a null. Anything else that is no object has no members, which is an error.
const Json* Member(const Json& object, const char* member) {
  if (object.is_null()) return nullptr;
  if (!object.is_object()) {
    constexpr int kNoMembersError = 305;
    throw Json::type_error::create(
        kNoMembersError, std::string("cannot use operator[] with a string argument with ") + object.type_name(),
        nullptr);
  }
  const auto found = object.find(member);
  return found != object.end() ? &*found : nullptr;
}

// A missing member reads as null, and a string keeps its quotes.
std::string MemberText(const Json& sample, const char* member) {
  const Json* value = Member(sample, member);
  if (value == nullptr) return Json().dump();
  if (IsDeeperThan(*value, kMaxMemberDepth)) RefuseFile("a sample's member is nested too deeply");
  return value->dump();
}

std::string UnquotedMemberText(const Json& sample, const char* member) {
  std::string text = MemberText(sample, member);
  std::erase(text, '"');
  return text;
}

// What is no byte offset stays as written, and so matches no raw key.
std::string GroupId(const Json& sample, uint64_t keyBase) {
  const Json* offset = Member(sample, "offset");
  if (offset != nullptr && (offset->is_number_unsigned() || (offset->is_number_integer() && *offset == 0))) {
    const auto bytes = offset->get<uint64_t>();
    if (bytes <= std::numeric_limits<uint64_t>::max() - keyBase) return std::to_string(keyBase + bytes);
  }
  return MemberText(sample, "offset");
}

SubGroupsBySample ReadSubGroups(const Json* mapping) {
  SubGroupsBySample subGroups;
  if (mapping == nullptr) return subGroups;
  for (const auto& member : mapping->items()) {
    const std::string& key = member.key();
    const size_t dot = key.find('.');
    subGroups.try_emplace(dot == std::string::npos ? key : key.substr(dot + 1), key.substr(0, dot));
  }
  return subGroups;
}

void ReadFields(const Json& sample, SampleDescriptor& descriptor) {
  descriptor.name = UnquotedMemberText(sample, "sampleID");
  descriptor.datatype = UnquotedMemberText(sample, "datatypeID");
  descriptor.description = MemberText(sample, "description");
  descriptor.lsb = UnquotedMemberText(sample, "lsb");
  descriptor.msb = UnquotedMemberText(sample, "msb");
  descriptor.size = UnquotedMemberText(sample, "size");
  descriptor.sampleType = MemberText(sample, "sampleType");
}

// The file as it is at this moment: its bytes are read once, and no further than a decoder file may reach.
Json ReadRoot(const std::string& path, uint64_t& fileBytes) {
  std::ifstream file = OpenInputFile(PathFromUtf8(path));
  if (!file) {
    constexpr int kNoInputError = 101;
    throw Json::parse_error::create(kNoInputError, 0, "the file cannot be opened", nullptr);
  }
  const std::optional<std::string> bytes = ReadInputFile(file, kMaxDecoderFileBytes);
  if (!bytes) RefuseFile("the file is larger than any decoder file, or cannot be read");
  fileBytes = bytes->size();
  return Json::parse(*bytes);
}

}  // namespace

ULVStatus IULVAggregatorParser::ParseJsonDecoderFile(const std::string& path, SampleDescriptorTree& tree,
                                                     uint64_t keyBase) {
  uint64_t fileBytes = 0;
  const Json root = ReadRoot(path, fileBytes);
  if (root.empty()) RefuseFile("the root has no member");
  const Json& region = root.front();
  const SubGroupsBySample subGroups = ReadSubGroups(Member(region, "transformations_mapping"));
  const Json* samples = Member(region, "samples");
  DetectPlatformFromPath(path);

  // Each region that names the file has a parse of its own, under its own key base. They all count against the one
  // bound of the file, and each further one also counts the file's size.
  const auto earlier = m_JsonBytesBuilt.find(path);
  DecoderFileContent content(fileBytes, earlier != m_JsonBytesBuilt.end() ? earlier->second + fileBytes : 0);
  const Json none;
  SampleDescriptor descriptor;  // a sample that the mapping does not name is in the sub-group of the one before it
  for (const auto& member : (samples != nullptr ? *samples : none).items()) {
    ReadFields(member.value(), descriptor);
    const std::string groupId = GroupId(member.value(), keyBase);
    m_Registry.ApplyLpmDatatype(descriptor.name, m_PlatformCode, descriptor.datatype);
    if (const auto found = subGroups.find(member.key()); found != subGroups.end()) {
      descriptor.sampleSubGroup = found->second;
    }
    if (!content.NoteSample(member.key(), descriptor, groupId, true)) RefuseFile("the samples build too much");
    if (content.Groups()[groupId].try_emplace(member.key(), descriptor).second && !content.NoteRecords(1)) {
      RefuseFile("the file describes too many samples");
    }
  }
  if (!content.MergeSamplesInto(tree, m_SubGroupIndex)) RefuseFile("the decoder files describe too many samples");
  m_JsonBytesBuilt.insert_or_assign(path, content.BuiltBytes());
  return kULVSuccess;
}
