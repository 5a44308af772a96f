// JSON decoder files: {"any name": {"transformations_mapping": {"SUBGROUP.Sample": ...}, "samples": {"Sample": {...}}}}
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "DecodingErrors.h"
#include "IULVAggregatorParser.h"
#include "InputFile.h"
#include "Text.h"

namespace {

using Json = nlohmann::json;
using SubGroupsBySample = std::map<std::string, std::string, std::less<>>;

// Serialising a value recurses once for each level.
constexpr int kMaxMemberDepth = 32;

[[noreturn]] void RefuseFile(const std::string& reason) { throw MalformedDecoderFile(reason); }

bool IsDeeperThan(const Json& value, int depth) {
  if (!value.is_structured()) return false;
  return depth == 0 ||
         std::any_of(value.begin(), value.end(), [=](const Json& inner) { return IsDeeperThan(inner, depth - 1); });
}

// Null when the member is absent, as in a null. Anything else that is no object has no members, which is an error.
const Json* Member(const Json& object, const char* member) {
  if (object.is_null()) return nullptr;
  if (!object.is_object()) RefuseFile(std::string("a ") + object.type_name() + " stands where an object must be");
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

// The group id of a sample at any key base. What is no byte offset, or one that the key base would take past the last,
// stays as written, and so matches no raw key; that text is written out once, however many key bases ask for it.
class SampleOffset {
 public:
  // Room for the decimal digits of any byte offset.
  using Digits = std::array<char, std::numeric_limits<uint64_t>::digits10 + 1>;

  explicit SampleOffset(const Json& sample) : m_Sample(sample) {
    const Json* offset = Member(sample, "offset");
    if (offset != nullptr && (offset->is_number_unsigned() || (offset->is_number_integer() && *offset == 0))) {
      m_Bytes = offset->get<uint64_t>();
    }
  }

  std::string GroupId(uint64_t keyBase) {
    Digits digits{};
    return std::string(GroupId(keyBase, digits));
  }

  // The same without a copy: a byte offset is written into `digits`, and the view lasts as long as they do; what stays
  // as written is viewed where this object keeps it, as long as it lives.
  std::string_view GroupId(uint64_t keyBase, Digits& digits) {
    if (m_Bytes && *m_Bytes <= std::numeric_limits<uint64_t>::max() - keyBase) {
      const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), keyBase + *m_Bytes);
      return {digits.data(), written.ptr};
    }
    if (!m_Written) m_Written = MemberText(m_Sample, "offset");
    return *m_Written;
  }

 private:
  const Json& m_Sample;
  std::optional<uint64_t> m_Bytes;
  std::optional<std::string> m_Written;
};

std::string GroupId(const Json& sample, uint64_t keyBase) { return SampleOffset(sample).GroupId(keyBase); }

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

// The file as it is at this moment: its bytes are read once, and no further than a decoder file may reach. Nothing
// when it cannot be opened.
std::optional<Json> ReadRoot(const std::string& path, uint64_t& fileBytes) {
  std::ifstream file = OpenInputFile(PathFromUtf8(path));
  if (!file) return std::nullopt;
  const InputFileRead read = ReadInputFile(file, kMaxDecoderFileBytes);
  switch (read.outcome) {
    case InputFileRead::Outcome::kRead:
      break;
    case InputFileRead::Outcome::kTooLarge:
      RefuseLargerFile(read.size);
    case InputFileRead::Outcome::kUnreadable:
      RaiseUnreadableFile(read.error);
  }
  fileBytes = read.bytes.size();
  return Json::parse(read.bytes);
}

// A sample as the walk filed it, to be filed again at further key bases.
struct WalkedSample {
  const Json* sample;
  const SampleGroup::value_type* filed;
};

// The samples that the copies at each further key base would add, counted without building them. A copy adds where
// neither the file nor the start has its sample in that group yet; where two key bases give a sample one group, an
// offset that is no number or that overflows at both, or a key base named twice, it is counted at the first of them.
// The groups are compared as texts, for the number that one key base gives may be what another leaves as written. An
// offset as written may be as long as the file, so it is viewed, not copied for each key base.
std::vector<size_t> CountCopies(std::span<const WalkedSample> walked, std::span<const uint64_t> keyBases,
                                const DecoderFileContent& content) {
  std::vector<size_t> added(keyBases.size());
  std::vector<SampleOffset::Digits> digits(keyBases.size());  // sized once, so that the views into them stay valid
  std::vector<std::pair<std::string_view, size_t>> groups;    // of one sample, each with the key base that gives it
  for (const WalkedSample& sample : walked) {
    groups.clear();
    SampleOffset offset(*sample.sample);
    for (size_t base = 0; base < keyBases.size(); ++base) {
      groups.emplace_back(offset.GroupId(keyBases[base], digits[base]), base);
    }
    std::ranges::sort(groups);
    for (size_t i = 0; i < groups.size(); ++i) {
      const auto& [groupId, base] = groups[i];
      if ((i == 0 || groups[i - 1].first != groupId) && content.Adds(groupId, sample.filed->first)) ++added[base];
    }
  }
  return added;
}

}  // namespace

ULVStatus IULVAggregatorParser::ParseJsonDecoderFile(const std::string& path, SampleDescriptorTree& tree,
                                                     std::span<const uint64_t> keyBases) {
  constexpr uint64_t kNoKeyBase = 0;
  if (keyBases.empty()) keyBases = {&kNoKeyBase, 1};
  uint64_t fileBytes = 0;
  const std::optional<Json> root = ReadRoot(path, fileBytes);
  if (!root) return kULVDecoderFileNotFound;
  if (root->empty()) RefuseFile("the root has no member");
  const Json& region = root->front();
  const SubGroupsBySample subGroups = ReadSubGroups(Member(region, "transformations_mapping"));
  const Json* samples = Member(region, "samples");
  DetectPlatformFromPath(path);

  // The file is walked once, at the first key base, which its own bounds cover. Each further region that names it
  // gets copies of its samples, which count only against what all decoder files of the start may describe.
  DecoderFileContent content(fileBytes, tree, m_StartBuiltBytes);
  std::vector<WalkedSample> walked;
  const Json none;
  SampleDescriptor descriptor;  // a sample that the mapping does not name is in the sub-group of the one before it
  for (const auto& member : (samples != nullptr ? *samples : none).items()) {
    ReadFields(member.value(), descriptor);
    const std::string groupId = GroupId(member.value(), keyBases.front());
    m_Registry.ApplyLpmDatatype(descriptor.name, m_PlatformCode, descriptor.datatype);
    if (const auto found = subGroups.find(member.key()); found != subGroups.end()) {
      descriptor.sampleSubGroup = found->second;
    }
    const SampleGroup::value_type* filed = content.File(groupId, member.key(), descriptor);
    if (filed != nullptr && keyBases.size() > 1) walked.push_back({&member.value(), filed});
  }
  // Copies that would be refused are not built: the walk knows what each of them would add.
  content.CheckCopies(CountCopies(walked, keyBases.subspan(1), content));
  std::vector<DecoderFileContent::Copy> copies;
  for (const uint64_t keyBase : keyBases.subspan(1)) {
    copies.clear();
    for (const WalkedSample& sample : walked) {
      copies.push_back({GroupId(*sample.sample, keyBase), sample.filed->first, sample.filed->second});
    }
    content.FileCopies(copies);
  }
  content.MergeInto(tree, m_SubGroupIndex, m_StartBuiltBytes);
  return kULVSuccess;
}
