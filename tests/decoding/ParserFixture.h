// A parser on a machine whose executable lies in a folder of the test's own.
#pragma once

#include <gmock/gmock.h>

#include "DecoderText.h"
#include "IULVParser.h"
#include "Simulator.h"
#include "TempFolder.h"
#include "Text.h"

class ParserFixture : public testing::Test {
 protected:
  // The members are built before this body runs, so the folder exists when its path is taken, and
  // the first parser is created before the boot.
  ParserFixture() { sim::Boot({.executable = m_Folder.Path() / "host.exe"}); }

  // The folder's files and m_KeyBase stay as they are.
  void StartOver() {
    m_Parser = CreateAggregatorParser();
    m_Tree.clear();
  }

  [[nodiscard]] std::string Write(std::string_view name, std::string_view content) const {
    return PathToUtf8(m_Folder.Write(PathFromUtf8(name), content));
  }

  ULVStatus ParseXml(std::string_view content, std::string_view name = "decoder.xml") {
    return m_Parser->ParseXmlDecoderFile(Write(name, content), m_Tree, m_KeyBase, 3, 0xABC);
  }

  ULVStatus ParseJson(std::string_view content, uint64_t keyBase = 0, std::string_view name = "decoder.json") {
    return m_Parser->ParseJsonDecoderFile(Write(name, content), m_Tree, {&keyBase, 1});
  }

  // The count sizes the buffer that the parser fills, so it should be the one that DecodeSamples
  // reported.
  std::vector<DecodedSampleRecord> Take(uint64_t count) {
    std::vector<DecodedSampleRecord> records(count);
    EXPECT_EQ(m_Parser->CopyDecodedRecords(records), kULVSuccess);
    return records;
  }

  // Without a sub-group, every sample.
  Lines Decode(const RawSampleMap& raw, std::string_view subGroup = {}) {
    uint64_t count = 0;
    // An empty sub-group also sets the last argument to true. A failure is recorded without ending
    // the test, and the copy still runs.
    EXPECT_EQ(m_Parser->DecodeSamples(m_Tree, raw, subGroup, count, subGroup.empty()), kULVSuccess);
    return Describe(Take(count));
  }

  // Declared before the parser, so it is destroyed after it.
  TempFolder m_Folder;
  std::unique_ptr<IULVParser> m_Parser = CreateAggregatorParser();
  SampleDescriptorTree m_Tree;
  uint64_t m_KeyBase = 77;
};
