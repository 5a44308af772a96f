// XML decoder files. The root's children are groups, one for each counter word; a group holds its description and its
// samples, and a sample its fields.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "DecodingErrors.h"
#include "IULVAggregatorParser.h"
#include "InputFile.h"
#include "NumberText.h"
#include "Text.h"
#include "XMLParserLib.h"

namespace {

struct SampleField {
  std::string_view element;
  std::string SampleDescriptor::*text;
};

constexpr SampleField kSampleFields[] = {
    {"sampleType", &SampleDescriptor::sampleType},
    {"size", &SampleDescriptor::size},
    {"lsb", &SampleDescriptor::lsb},
    {"msb", &SampleDescriptor::msb},
    {"sampleSubGroup", &SampleDescriptor::sampleSubGroup},
    {"description", &SampleDescriptor::description},
};

struct XmlCloser {
  void operator()(char* text) const { CCXmlFree(text); }
  void operator()(CCXmlDocument* document) const { CCXmlFreeDocPtr(document); }
};
using XmlText = std::unique_ptr<char, XmlCloser>;
using XmlDocument = std::unique_ptr<CCXmlDocument, XmlCloser>;

class XmlLibraryUse {
 public:
  XmlLibraryUse() { CCInitializeXMLParser(); }
  XmlLibraryUse(const XmlLibraryUse&) = delete;
  XmlLibraryUse& operator=(const XmlLibraryUse&) = delete;
  ~XmlLibraryUse() { CCDeInitializeXMLParser(); }
};

struct Element {
  CCXmlNode* node;
  std::string_view name;
};

// An element that is called "text" is passed over like the text nodes of that name.
std::vector<Element> ChildElements(CCXmlNode* parent) {
  const uint32_t count = CCGetChildCount(parent);
  std::vector<Element> elements;
  for (CCXmlNode* child = nullptr; elements.size() < count;) {
    child = CCXmlGetNextNodeChild(parent, child);
    if (child == nullptr) break;
    if (!CCXmlIsElement(child)) continue;
    const std::string_view name = CCXmlGetNodeElementName(child);
    if (name != "text") elements.push_back({child, name});
  }
  return elements;
}

// Leaves `text` alone when the attribute is absent.
bool ReadAttribute(CCXmlNode* node, const char* name, std::string& text) {
  const XmlText value(CCXmlGetAttributeValue(node, name));
  if (value) text = value.get();
  return value != nullptr;
}

// Nothing is cleared between groups or samples: what an element does not say is taken from the one before it.
class XmlWalk {
 public:
  XmlWalk(const TransformRegistry& registry, std::string_view platformCode, uint64_t regionIndex, uint32_t guid,
          DecoderFileContent& content)
      : m_Registry(registry), m_PlatformCode(platformCode), m_Content(content) {
    m_Sample.regionIndex = regionIndex;
    m_Sample.telemetryGuid = guid;
  }

  // Raises DecoderFileRefused as soon as the file passes one of its bounds.
  void ReadGroup(CCXmlNode* group) {
    const std::vector<Element> children = ChildElements(group);
    // It has nothing to add, and looking up the id that it inherits would be work that no limit covers.
    if (children.empty()) return;
    SampleGroup samples;
    for (const Element& element : children) {
      ReadGroupChild(element);
      const bool filed = ReadFields(element.node);
      if (filed) samples.insert_or_assign(m_SampleId, m_Sample);
      // A group of too many samples is refused while it is read, not only once it is whole.
      m_Content.Read(m_SampleId, m_Sample, m_GroupId, filed, samples.size());
    }
    m_Content.FileGroup(m_GroupId, std::move(samples));
  }

  [[nodiscard]] std::optional<uint64_t> KeyBase() const { return m_KeyBase; }

 private:
  void ReadGroupChild(const Element& element) {
    const XmlText content(CCXmlGetNodeContent(element.node));
    if (element.name == "description" && content) ReadGroupId(content.get());
    if (element.name == "length" && content) m_Sample.length = content.get();
    if (element.name != "sample") return;
    ReadAttribute(element.node, "sampleID", m_SampleId);
    ReadAttribute(element.node, "name", m_Sample.name);
    if (ReadAttribute(element.node, "datatypeIDREF", m_Sample.datatype)) {
      m_Registry.ApplyLpmDatatype(m_SampleId, m_PlatformCode, m_Sample.datatype);
    }
  }

  // The id runs from "0x" to the end. The character before it belongs to the id too, unless it is a blank.
  void ReadGroupId(std::string_view description) {
    size_t start = description.find("0x");
    if (start == std::string_view::npos) return;
    if (start > 0 && description[start - 1] != ' ') --start;
    m_GroupId = description.substr(start);
    if (!m_KeyBase) m_KeyBase = ReadHex64(m_GroupId).value;
  }

  // True when there is any child, whether or not it is a known field.
  bool ReadFields(CCXmlNode* parent) {
    bool hasFields = false;
    for (const Element& element : ChildElements(parent)) {
      const XmlText content(CCXmlGetNodeContent(element.node));
      if (!content) continue;
      hasFields = true;
      const auto* field = std::ranges::find(kSampleFields, element.name, &SampleField::element);
      if (field != std::end(kSampleFields)) m_Sample.*field->text = content.get();
    }
    return hasFields;
  }

  const TransformRegistry& m_Registry;
  std::string_view m_PlatformCode;
  DecoderFileContent& m_Content;
  SampleDescriptor m_Sample;
  std::string m_SampleId;
  std::string m_GroupId;
  std::optional<uint64_t> m_KeyBase;
};

}  // namespace

ULVStatus IULVAggregatorParser::ParseXmlDecoderFile(const std::string& path, SampleDescriptorTree& tree,
                                                    uint64_t& keyBase, uint64_t regionIndex, uint32_t telemetryGuid) {
  DetectPlatformFromPath(path);
  const XmlLibraryUse library;
  uint64_t fileBytes = 0;
  XmlDocument document;
  {
    std::ifstream file = OpenInputFile(PathFromUtf8(path));
    // Such a file is tried again before every read, which must not restart the residency measurements each time; nor
    // must one that opens but cannot be read.
    if (!file) return kULVDecoderFileNotFound;
    // Read at once, so that the bytes that are measured are the bytes that are parsed, whatever happens to the file.
    const InputFileRead read = ReadInputFile(file, kMaxDecoderFileBytes);
    switch (read.outcome) {
      case InputFileRead::Outcome::kRead:
        break;
      case InputFileRead::Outcome::kTooLarge:
        m_Registry.Residency().ResetResidencyState();
        RefuseLargerFile(read.size);
      case InputFileRead::Outcome::kUnreadable:
        RaiseUnreadableFile(read.error);
    }
    m_Registry.Residency().ResetResidencyState();
    fileBytes = read.bytes.size();
    document.reset(CCXmlParseXMLfile(path.c_str(), read.bytes.data(), read.bytes.size()));
  }
  if (!document) return kULVFailure;

  DecoderFileContent content(fileBytes, tree, m_StartBuiltBytes);
  XmlWalk walk(m_Registry, m_PlatformCode, regionIndex, telemetryGuid, content);
  for (const Element& group : ChildElements(CCXmlGetRootElement(document.get()))) walk.ReadGroup(group.node);
  content.MergeInto(tree, m_SubGroupIndex, m_StartBuiltBytes);
  keyBase = walk.KeyBase().value_or(keyBase);
  return kULVSuccess;
}
