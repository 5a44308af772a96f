#include "ParserFixture.h"
#include "XMLParserLib.h"

namespace {

using testing::HasSubstr;
using XmlLayer = ParserFixture;

// The layer parses what it is given, and opens no file: the name is only traced.
TEST_F(XmlLayer, HandsOutEveryNodeButCountsOnlyElements) {
  const std::string_view bytes = "<r><a/><!-- b --><comment/></r>";
  CCXmlDocument* document = CCXmlParseXMLfile("no such file", bytes.data(), bytes.size());
  CCXmlNode* root = CCXmlGetRootElement(document);
  EXPECT_EQ(CCGetChildCount(root), 2u);
  std::vector<std::pair<std::string, bool>> nodes;
  for (CCXmlNode* node = nullptr; (node = CCXmlGetNextNodeChild(root, node)) != nullptr;) {
    nodes.emplace_back(CCXmlGetNodeElementName(node), CCXmlIsElement(node));
  }
  EXPECT_EQ(nodes, (decltype(nodes){{"a", true}, {"comment", false}, {"comment", true}}));

  EXPECT_EQ(CCXmlGetNextNodeChild(nullptr, CCXmlGetNextNodeChild(root, nullptr)), nullptr);
  EXPECT_EQ(CCXmlGetAttributeValue(root, nullptr), nullptr);
  EXPECT_EQ(CCXmlGetAttributeValue(nullptr, "a"), nullptr);
  EXPECT_EQ(CCXmlGetNodeElementName(nullptr), nullptr);
  EXPECT_EQ(CCXmlGetNodeContent(nullptr), nullptr);
  EXPECT_EQ(CCXmlGetRootElement(nullptr), nullptr);
  EXPECT_EQ(CCXmlParseXMLfile("a.xml", nullptr, 0), nullptr);
  EXPECT_EQ(CCXmlParseXMLfile(nullptr, bytes.data(), bytes.size() - 1), nullptr);
  EXPECT_EQ(CCGetChildCount(nullptr), 0u);
  EXPECT_EQ(CCXmlFreeDocPtr(nullptr), STATUS_FAILURE);
  EXPECT_EQ(CCXmlFreeDocPtr(document), STATUS_SUCCESS);
}

TEST_F(XmlLayer, TracesWhileItHasAUser) {
  // The configuration is read when the first module registers, and a parser registers one.
  m_Parser.reset();
  m_Folder.Write("debug.conf", "XMLParser:TraceType<Al>");
  m_Parser = CreateAggregatorParser();
  testing::internal::CaptureStdout();
  CCInitializeXMLParser();
  // Each of these takes a use of its own and must give it back.
  ParseXml("<r/>");
  ParseXml("<r");
  m_Parser->ParseXmlDecoderFile("missing", m_Tree, m_KeyBase, 0, 0);
  CCXmlFreeDocPtr(nullptr);
  CCDeInitializeXMLParser();
  CCXmlGetRootElement(nullptr);
  const std::string traced = testing::internal::GetCapturedStdout();
  EXPECT_THAT(traced, HasSubstr("Document Pointer passed is NULL"));
  EXPECT_THAT(traced, testing::EndsWith("Exiting DeInitializeXMLParser"));
}

}  // namespace
