#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "AllocationFaults.h"
#include "DecoderFileContent.h"
#include "InputFile.h"
#include "ParserFixture.h"

namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Key;
using testing::Pair;

using DecoderFiles = ParserFixture;

const TestSamples kRegion = {{0, "CORE", "Volts", "twp_volts", 0, 12},
                             {0, "CORE", "State", "tccp_wp_cstate", 12, 1},
                             {0, "DIE", "Heat", "ttemperature", 56, 8},
                             {16, "RING", "Clock", "tratio_100", 32, 8}};

std::string Repeat(std::string_view text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

std::string InGroup(const std::string& children) {
  return "<r><g><description>0x0</description>" + children + "</g></r>";
}

TEST_F(DecoderFiles, XmlAndJsonOfOneRegionDecodeAlike) {
  const Lines expected = {"RING.Clock=3.200000 GHz", "DIE.Heat=-5 C", "CORE.State=C0", "CORE.Volts=1.000000 V"};
  const std::string first = "0xfb00000000001190";
  const std::string third = "0x0000002000000000";

  // The name also shows that the XML library opens what the standard library opens.
  ASSERT_EQ(ParseXml(XmlDecoder(kRegion, 0x1000), "Gerät 計測 %41#/decoder.xml"), kULVSuccess);
  EXPECT_EQ(m_KeyBase, 0x1000u);
  EXPECT_EQ(Decode({{"0x1000", first}, {"0x1008", "1"}, {"0x1010", third}}), expected);

  StartOver();
  ASSERT_EQ(ParseJson(JsonDecoder(kRegion), 0, "Gerät 計測 %41#/decoder.json"), kULVSuccess);
  EXPECT_EQ(Decode({{"0", first}, {"8", "1"}, {"16", third}}), expected);
}

TEST_F(DecoderFiles, SubGroupsAddUpUntilTheyAreCopied) {
  uint64_t count = 9;
  EXPECT_EQ(m_Parser->DecodeSamples(m_Tree, {}, "ALL", count, true), kULVFailure);
  EXPECT_EQ(count, 0u);

  ParseXml(XmlDecoder(kRegion));
  const RawSampleMap raw = {{"0x0", "0x1190"}};
  const auto decode = [&](const char* subGroup) {
    const ULVStatus status = m_Parser->DecodeSamples(m_Tree, raw, subGroup, count, false);
    return std::pair(status, count);
  };
  EXPECT_THAT(decode("NONE"), Pair(kULVFailure, 0));
  EXPECT_THAT(decode("RING"), Pair(kULVSuccess, 0));
  EXPECT_THAT(decode("CORE"), Pair(kULVSuccess, 2));
  EXPECT_THAT(decode("DIE"), Pair(kULVSuccess, 3));
  const auto records = Take(count);
  EXPECT_THAT(Describe(records), ElementsAre("DIE.Heat=0 C", "CORE.State=C0", "CORE.Volts=1.000000 V"));
  EXPECT_STREQ(records[0].groupKey, "0x0");
  EXPECT_THAT(decode("DIE"), Pair(kULVSuccess, 1));
}

TEST_F(DecoderFiles, LongTextsAreCutToTheirFields) {
  const std::string subGroup(300, 'G');
  ParseXml(XmlDecoder({{0, subGroup, std::string(256, 'n')}}));
  EXPECT_THAT(Decode({{"0x0", "7"}}, subGroup),
              ElementsAre(std::string(255, 'G') + "." + std::string(255, 'n') + "=7"));
}

TEST_F(DecoderFiles, ThePlatformIsTheFirstKnownCodeInThePath) {
  EXPECT_EQ(m_Parser->GetPlatformCode(), "");
  const std::pair<const char*, const char*> cases[] = {
      {"kvd/0x1_qzn.xml", "qzn"}, {"siq/0x1_.xml", "siq"}, {"0x1_QZN.xml", "unknown"}, {"", "unknown"}};
  for (const auto& [path, code] : cases) {
    EXPECT_EQ(m_Parser->DetectPlatformFromPath(path), code);
    EXPECT_EQ(m_Parser->GetPlatformCode(), code);
  }
}

TEST_F(DecoderFiles, LowPowerMetricsGetThePlatformsResidencyType) {
  const TestSamples samples = {{0, "G", "PackageCstateC6Residency", "tspare"}, {0, "G", "Other", "tspare"}};
  for (const auto& [platform, type] :
       {std::pair("kvd", "txtal_time_residency_percent"), std::pair("ywk", "txtal_time_residency_percent"),
        std::pair("hgs", "txtal_time_residency_percent_QZN")}) {
    StartOver();
    ParseXml(XmlDecoder(samples), std::string(platform) + ".xml");
    ParseJson(JsonDecoder(samples), 0, std::string(platform) + ".json");
    for (const char* groupId : {"0x0", "0"}) {
      EXPECT_EQ(m_Tree.at(groupId).at("PackageCstateC6Residency").datatype, type);
      EXPECT_EQ(m_Tree.at(groupId).at("Other").datatype, "tspare");
    }
  }
}

TEST_F(DecoderFiles, XmlGroupIdsAndTheKeyBase) {
  ParseXml("<r><g><description>none</description><sample sampleID='Lost'><lsb/></sample></g></r>");
  EXPECT_THAT(m_Tree, IsEmpty());
  EXPECT_EQ(m_KeyBase, 77u);

  ParseXml(R"(<r>
    <g><description>Word 0x1A0</description><sample sampleID="First"><lsb/></sample></g>
    <g><description>no id</description><sample sampleID="Dropped"><lsb/></sample></g>
    <g><description>0x1a0</description></g>
    <g><description>ID:0x10</description></g>
    <g><description>0x1A0</description><sample sampleID="AlsoDropped"><lsb/></sample></g></r>)");
  EXPECT_THAT(m_Tree, ElementsAre(Pair("0x1A0", ElementsAre(Key("First"))), Key("0x1a0"), Key(":0x10")));
  EXPECT_EQ(m_KeyBase, 0x1A0u);

  ParseXml(XmlDecoder({{0, "G", "Later"}}, 0x10));
  ParseXml(XmlDecoder({{0, "G", "TooLate"}}, 0x10));
  EXPECT_THAT(m_Tree.at("0x10"), ElementsAre(Key("Later")));
}

TEST_F(DecoderFiles, XmlFieldsCarryOverToTheNextSample) {
  ParseXml(R"(<r>
    <g><description>0x0</description><length>64</length>
      <sample sampleID="A" name="Alpha" datatypeIDREF="ttemp"><lsb>1</lsb></sample>
      <sample sampleID="A"><lsb>2</lsb><msb>3</msb><size>4</size><sampleType>Level</sampleType>
        <sampleSubGroup>G</sampleSubGroup><description><![CDATA[a < b]]></description></sample>
      <sample sampleID="NoFields"/></g>
    <g><description>0x8</description><sample sampleID="B"><sampleTypeX>no</sampleTypeX><sample>no</sample></sample></g>
    </r>)");
  ASSERT_THAT(m_Tree, ElementsAre(Pair("0x0", ElementsAre(Key("A"))), Pair("0x8", ElementsAre(Key("B")))));
  const auto expected = testing::FieldsAre("64", "a < b", "G", "Level", "4", "2", "3", "ttemp", "Alpha", 3, 0xABC);
  EXPECT_THAT(m_Tree["0x0"]["A"], expected);
  EXPECT_THAT(m_Tree["0x8"]["B"], expected);
  // A sub-group is found in the first word that had it.
  EXPECT_THAT(Decode({{"0x0", "0x8"}, {"0x8", "0x8"}}, "G"), ElementsAre("G.A=1.000000 C"));
}

TEST_F(DecoderFiles, XmlCommentsAndInstructionsHideNothing) {
  ParseXml(R"(<r><!-- a --><?note b?>
    <g><!-- c --><description>0x0</description><?description 0x99?>
      <sample sampleID="A" datatypeIDREF="tspare"><!-- d --><msb>7</msb><lsb>4</lsb><?lsb 0?><size>4</size></sample>
      <sample sampleID="OnlyAComment"><!-- e --></sample>
    </g></r>)");
  EXPECT_THAT(Decode({{"0x0", "0xfab"}}), ElementsAre(".A=10"));
}

TEST_F(DecoderFiles, UnusableXmlGivesAStatusQuietlyAndAddsNothing) {
  const std::string good = XmlDecoder(kRegion);
  std::string laughs = "<!DOCTYPE r [<!ENTITY e0 'ha'>";
  for (int i = 1; i < 12; ++i) {
    laughs += "<!ENTITY e" + std::to_string(i) + " '" + Repeat("&e" + std::to_string(i - 1) + ";", 10) + "'>";
  }
  const std::string wide = "<!DOCTYPE r [<!ENTITY e '" + std::string(50'000, 'x') + "'>]>";
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 5),
      std::string("\xFF\xFE\0\x01\x80", 5),
      "<?xml version='1.0' encoding='no-such'?><r/>",
      Repeat("<a>", 100'000) + Repeat("</a>", 100'000),
      laughs + "]>" + InGroup("<length>&e11;</length>"),
      wide + InGroup("<length>" + Repeat("&e;", 50'000) + "</length>"),
      wide + InGroup(Repeat("<sample name='&e;'/>", 100)),
  };
  for (const std::string& content : cases) {
    testing::internal::CaptureStderr();
    const ULVStatus status = ParseXml(content);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, kULVFailure) << content.substr(0, 60);
  }
  // Well formed, but what it builds is bounded: a copy of the long text for each sample.
  EXPECT_THROW(ParseXml(InGroup("<length>" + std::string(1'000'000, 'x') + "</length>" +
                                Repeat("<sample><x/></sample>", 5'000))),
               DecoderFileRefused);
  EXPECT_EQ(ParseXml("<empty/>"), kULVSuccess);
  for (const auto& path : {m_Folder.Path() / "missing.xml", m_Folder.Path()}) {
    EXPECT_EQ(m_Parser->ParseXmlDecoderFile(PathToUtf8(path), m_Tree, m_KeyBase, 0, 0), kULVDecoderFileNotFound);
  }
  EXPECT_THAT(m_Tree, IsEmpty());
  EXPECT_EQ(m_KeyBase, 77u);
}

// Larger files are refused unread, and the refusal says how large they are.
TEST_F(DecoderFiles, DecoderFilesOfMoreThan64MebibytesAreRefused) {
  constexpr size_t kLimit = size_t{64} << 20;
  const auto padded = [](std::string content, size_t size) {
    content.insert(content.find('{') + 1, size - content.size(), ' ');
    return content;
  };
  // Runs of blanks are dropped, but each must be short enough for a text node.
  std::string xml = XmlDecoder({{0, "G", "A"}});
  const std::string run = std::string((size_t{1} << 20) - 4, ' ') + "<p/>";
  xml.insert(xml.find("</region>"), Repeat(run, 63));
  xml.insert(xml.find("</region>"), kLimit - xml.size(), ' ');
  const std::string refusal = "it has " + std::to_string(kLimit + 1) + " bytes, more than the 67108864";
  EXPECT_THAT([&] { ParseXml(xml + " "); }, testing::ThrowsMessage<DecoderFileRefused>(testing::StartsWith(refusal)));
  EXPECT_THAT(
      [&] {
        ParseJson(padded(JsonDecoder({{8, "G", "B"}}), kLimit + 1));
      },
      testing::ThrowsMessage<DecoderFileRefused>(testing::StartsWith(refusal)));
  EXPECT_THAT(m_Tree, IsEmpty());

  EXPECT_EQ(ParseXml(xml), kULVSuccess);
  EXPECT_THAT(m_Tree, ElementsAre(Pair("0x0", ElementsAre(Key("A")))));
  // At the bound the file reaches the JSON library, which here stops at its first character, rather than scan 64 MiB
  // of blanks for as long as a test may take.
  EXPECT_THROW(ParseJson("x" + std::string(kLimit - 1, ' ')), json::parse_error);
}

// Records and texts that carry over cost far more than the bytes that ask for them.
TEST_F(DecoderFiles, ADecoderFileBuildsNoMoreThanEightTimesItsSize) {
  const auto numbered = [](std::string_view before, int count, std::string_view after) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(before) + std::to_string(i) + std::string(after);
    return text;
  };
  const std::string carried = "<sample sampleID='First' datatypeIDREF='" + std::string(100, 't') +
                              "'><sampleSubGroup>" + std::string(100, 'G') + "</sampleSubGroup></sample>";
  const std::string tiny = numbered("<sample sampleID='", 5'000, "'><x/></sample>");
  // Few records, which the bound would let pass, each with a copy of a text as long as the file.
  const std::string copied = "<sample sampleID='First'><description>" + std::string(200'000, 'd') +
                             "</description></sample>" + numbered("<sample sampleID='", 300, "'><x/></sample>");
  const std::string jsonRecords = R"({"r": {"transformations_mapping": {"G.A": 0}, "samples": {"A": {})" +
                                  numbered(", \"B", 9'000, "\": {}") + "}}}";
  const std::string jsonCopies = R"({"r": {"transformations_mapping": {")" + std::string(200'000, 'G') +
                                 R"(.A": 0}, "samples": {"A": {})" + numbered(", \"B", 300, "\": {}") + "}}}";
  // The refusal names the file's size and its bound, eight times that and 1,048,576 bytes. The numbers 0 to 4,999 have
  // 18,890 digits, 0 to 299 have 790, and 0 to 8,999 have 34,890.
  struct Case {
    std::string content;
    bool json;
    size_t size;
    const char* bound;
  };
  const Case cases[] = {
      // 44 bytes of group around 284 of the carried sample and 5,000 tiny ones of 33 bytes and their digits
      {InGroup(carried + tiny), false, 184'218, "2522320"},
      // 44 around 200,061 of the long sample and 300 tiny ones
      {InGroup(copied), false, 210'795, "2734936"},
      // 65 bytes before the samples, 9,000 of 9 bytes and their digits, 3 after them
      {jsonRecords, true, 115'958, "1976240"},
      // 36 bytes, the 200,000 of the sub-group, 28, 300 samples of 9 bytes and their digits, and 3
      {jsonCopies, true, 203'557, "2677032"},
  };
  for (const Case& test : cases) {
    ASSERT_EQ(test.content.size(), test.size);
    EXPECT_THAT([&] { test.json ? ParseJson(test.content) : ParseXml(test.content); },
                testing::ThrowsMessage<DecoderFileRefused>(
                    testing::HasSubstr(std::string(test.bound) + " bytes, the most that a file of " +
                                       std::to_string(test.size) + " bytes may build")));
  }
  EXPECT_THAT(m_Tree, IsEmpty());

  // As many samples that each say what they are cost no more than their files.
  TestSamples samples;
  for (uint64_t i = 0; i < 10'000; ++i)
    samples.push_back({8 * (i / 4), "G" + std::to_string(i % 7), "S" + std::to_string(i)});
  EXPECT_EQ(ParseXml(XmlDecoder(samples)), kULVSuccess);
  EXPECT_EQ(m_Tree.size(), 2'500u);
  StartOver();
  EXPECT_EQ(ParseJson(JsonDecoder(samples)), kULVSuccess);
  EXPECT_EQ(m_Tree.size(), 2'500u);
}

// Tiny samples that take their type and sub-group from the first, with room between them, as the bound on what a file
// builds would refuse them otherwise.
std::string TinyXml(int count, std::string_view subGroup, uint64_t firstAddress) {
  std::string word = "<sample sampleID='S' datatypeIDREF='tspare'><sampleSubGroup>" + std::string(subGroup) +
                     "</sampleSubGroup><lsb>0</lsb><msb>0</msb><size>1</size></sample>";
  for (int i = 1; i < count; ++i) {
    word += "<sample sampleID='" + std::to_string(i) + "'><x/></sample>" + std::string(40, ' ');
  }
  return "<r><g><description>0x" + FormatHex(firstAddress) + "</description>" + word + "</g></r>";
}

// One file describes at most 50,000 samples, and all files of a start together at most 100,000: a read of every
// sample builds a record for each. The file that would pass either is refused whole; one that only repeats what is
// there adds nothing.
TEST_F(DecoderFiles, EachFileAndAllFilesOfAStartDescribeABoundedNumberOfSamples) {
  EXPECT_THAT([&] { ParseXml(TinyXml(50'001, "A", 0)); },
              testing::ThrowsMessage<DecoderFileRefused>(testing::StartsWith("it describes more than 50000 samples")));
  EXPECT_THAT(m_Tree, IsEmpty());

  ASSERT_EQ(ParseXml(TinyXml(50'000, "A", 0), "a.xml"), kULVSuccess);
  ASSERT_EQ(ParseXml(TinyXml(50'000, "B", 8), "b.xml"), kULVSuccess);
  EXPECT_EQ(CountSamples(m_Tree), 100'000u);
  EXPECT_THAT(
      [&] {
        ParseJson(JsonDecoder({{16, "J", "One"}}));
      },
      testing::ThrowsMessage<DecoderFileRefused>(
          testing::StartsWith("with its 1 samples the decoder files would describe 100001, more than the 100000")));
  EXPECT_EQ(ParseXml(TinyXml(10, "A", 0), "again.xml"), kULVSuccess);
  EXPECT_EQ(CountSamples(m_Tree), 100'000u);
  uint64_t count = 0;
  EXPECT_EQ(m_Parser->DecodeSamples(m_Tree, {{"0x0", "0x1"}}, "A", count, false), kULVSuccess);
  EXPECT_EQ(count, 50'000u);
  EXPECT_EQ(Take(count).back().sampleName, std::string("S"));
}

// The samples of a group count while it is read, for it is built whole before it is kept or dropped: a group whose id
// the file has given already is dropped, but not before its samples were built. With the one sample kept before it, a
// dropped group of 50,000 passes the bound, and one of 49,999 does not.
TEST_F(DecoderFiles, TheSamplesOfAGroupThatIsDroppedCountWhileItIsRead) {
  const auto fileOf = [](int count) {
    const std::string dropped = TinyXml(count, "A", 0);
    return "<r><g><description>0x0</description><sample sampleID='Kept'><x/></sample></g>" +
           dropped.substr(3, dropped.size() - 7) + "</r>";
  };
  EXPECT_THAT([&] { ParseXml(fileOf(50'000)); },
              testing::ThrowsMessage<DecoderFileRefused>(testing::StartsWith("it describes more than 50000 samples")));
  EXPECT_THAT(m_Tree, IsEmpty());
  ASSERT_EQ(ParseXml(fileOf(49'999)), kULVSuccess);
  EXPECT_THAT(m_Tree, ElementsAre(Pair("0x0", ElementsAre(Key("Kept")))));
}

// The bound on what all files of a start build counts each copy that a JSON file leaves at a further key base.
TEST_F(DecoderFiles, TheCopiesOfAFileCountAgainstWhatTheStartBuilds) {
  constexpr uint64_t kStartBound = 537'919'488;  // eight times 64 MiB, and 1 MiB
  SampleDescriptor sample;
  sample.description = "d";
  const std::string name = "A";
  SubGroupIndex subGroups;
  // One sample at key base 0, and when `copied` once more at 8, after files that built `startBytes`.
  const auto parse = [&](SampleDescriptorTree& tree, uint64_t& startBytes, bool copied) {
    DecoderFileContent file(0, tree, startBytes);
    file.File("0", name, sample);
    if (copied) {
      const DecoderFileContent::Copy copy = {"8", name, sample};
      file.FileCopies({&copy, 1});
    }
    file.MergeInto(tree, subGroups, startBytes);
  };
  SampleDescriptorTree tree;
  uint64_t once = 0;
  parse(tree, once, false);
  ASSERT_GT(once, 0u);

  // Room for one more walk of the file, not for two.
  for (const bool copied : {false, true}) {
    tree.clear();
    uint64_t nearlyFull = kStartBound - 2 * once + 1;
    if (copied) {
      EXPECT_THROW(parse(tree, nearlyFull, true), DecoderFileRefused);
      EXPECT_THAT(tree, IsEmpty());
      EXPECT_EQ(nearlyFull, kStartBound - 2 * once + 1);
    } else {
      parse(tree, nearlyFull, false);
      EXPECT_EQ(nearlyFull, kStartBound - once + 1);
    }
  }

  // Copies that would be refused are not built first: what the file filed before them is all that there is.
  tree.clear();
  uint64_t nearlyFull = kStartBound - 2 * once + 1;
  DecoderFileContent file(0, tree, nearlyFull);
  file.File("0", name, sample);
  const DecoderFileContent::Copy copy = {"8", name, sample};
  EXPECT_THROW(file.FileCopies({&copy, 1}), DecoderFileRefused);
  file.MergeInto(tree, subGroups, nearlyFull);
  EXPECT_THAT(tree, ElementsAre(Key("0")));
}

// A JSON file that several regions name is read once, and its samples are filed at each region's key base; what the
// file may build is bounded for that one walk. Here 1 MB of text, which 31 regions share.
TEST_F(DecoderFiles, AJsonFileIsReadOnceForAllTheKeyBasesThatNameIt) {
  const std::string content =
      R"({"r": {"transformations_mapping": {"G.A": 0}, "samples": {"A": {"offset": 0, "description": ")" +
      std::string(1'000'000, 'd') +
      R"(", "datatypeID": "tgeneric_counter", "lsb": 0, "msb": 63, "size": 64}, "B": {"offset": 8}}}})";
  const std::string path = Write("decoder.json", content);
  size_t opens = 0;
  sim::OnCall(sim::Call::OpenFileForReading, [&] { ++opens; });
  std::vector<uint64_t> keyBases;
  for (uint64_t region = 0; region < 31; ++region) keyBases.push_back(region * 16);
  ASSERT_EQ(m_Parser->ParseJsonDecoderFile(path, m_Tree, keyBases), kULVSuccess);
  sim::OnCall(sim::Call::OpenFileForReading, {});
  EXPECT_EQ(opens, 1u);
  EXPECT_EQ(m_Tree.size(), 62u);
  EXPECT_EQ(CountSamples(m_Tree), 62u);
  EXPECT_EQ(m_Tree.at("480").at("A").description.size(), 1'000'002u);
  EXPECT_THAT(m_Tree.at("488"), ElementsAre(Key("B")));
  // A sub-group is looked for in the word of the first key base.
  EXPECT_THAT(Decode({{"0", "0x5"}, {"16", "0x6"}}, "G"), ElementsAre("G.A=5"));
  EXPECT_THAT(Decode({{"16", "0x6"}, {"24", "0x7"}}), ElementsAre("G.A=6"));

  // Samples in a list are named by their places in it, as the copies are too.
  StartOver();
  const std::string listed = R"({"r": {"samples": [{"offset": 0}, {"offset": 8}]}})";
  ASSERT_EQ(m_Parser->ParseJsonDecoderFile(Write("listed.json", listed), m_Tree, std::vector<uint64_t>{0, 16}),
            kULVSuccess);
  EXPECT_THAT(m_Tree, ElementsAre(Pair("0", ElementsAre(Key("0"))), Pair("16", ElementsAre(Key("0"))),
                                  Pair("24", ElementsAre(Key("1"))), Pair("8", ElementsAre(Key("1")))));

  // Copies that would take the start past what its files may describe are refused with the file: ten samples at 10,001
  // key bases would be 100,010.
  StartOver();
  TestSamples ten;
  for (uint64_t i = 0; i < 10; ++i) ten.push_back({8 * i, "M", "S" + std::to_string(i)});
  const std::string tenPath = Write("ten.json", JsonDecoder(ten));
  std::vector<uint64_t> regions;
  for (uint64_t region = 0; region <= 10'000; ++region) regions.push_back(region * 80);
  EXPECT_THAT([&] { m_Parser->ParseJsonDecoderFile(tenPath, m_Tree, regions); },
              testing::ThrowsMessage<DecoderFileRefused>(testing::HasSubstr("100010, more than the 100000")));
  EXPECT_THAT(m_Tree, IsEmpty());
  regions.pop_back();
  EXPECT_EQ(m_Parser->ParseJsonDecoderFile(tenPath, m_Tree, regions), kULVSuccess);
  EXPECT_EQ(CountSamples(m_Tree), 100'000u);
}

constexpr uint64_t kStartBytes = 537'919'488;  // what the files of a start may build: eight times 64 MiB, and 1 MiB

// `count` key bases, `apart` bytes from each other from `first` on.
std::vector<uint64_t> KeyBases(size_t count, uint64_t first = 0, uint64_t apart = 8'000) {
  std::vector<uint64_t> keyBases;
  for (size_t i = 0; i < count; ++i) keyBases.push_back(first + apart * i);
  return keyBases;
}

// A JSON file of `count` samples, each named by `prefix` and its number, at the offset whose JSON text `offset` gives
// for that number, and followed by `blanks`. The members that a sample lacks read as null.
std::string JsonSamples(std::string_view prefix, size_t count, const std::function<std::string(size_t)>& offset,
                        size_t blanks = 0) {
  std::string samples;
  for (size_t i = 0; i < count; ++i) {
    samples += (i == 0 ? "\"" : ", \"") + std::string(prefix) + std::to_string(i) + R"(": {"offset": )" + offset(i) +
               "}" + std::string(blanks, ' ');
  }
  return R"({"r": {"samples": {)" + samples + "}}}";
}

// A JSON file of one sample whose walk counts exactly `bytes` at the key base 0, where the group id of a number is
// that number: its record's 400, its description and the description's quotes, the "null" of each of its six other
// members, its group id and its name.
std::string OneSampleJson(std::string_view name, std::string_view offset, uint64_t bytes) {
  const uint64_t others = 400 + 2 + 6 * 4 + offset.size() + name.size();
  return R"({"r": {"samples": {")" + std::string(name) + R"(": {"offset": )" + std::string(offset) +
         R"(, "description": ")" + std::string(bytes - others, 'd') + "\"}}}}";
}

// An XML file of one sample whose walk counts exactly `bytes`: the group's description element counts the group id,
// 0x8, and the sample its id T, its description, the group id and its record's 400.
std::string OneSampleXml(uint64_t bytes) {
  return "<r><g><description>0x8</description><sample sampleID='T'><description>" +
         std::string(bytes - 3 - (1 + 3 + 400), 'd') + "</description></sample></g></r>";
}

// An XML file whose walk counts `over` bytes more than the file may build, eight times its size and 1 MiB. Its length
// of 998 bytes comes over to each element after it, which counts that and the group id 0x0, 1,001 bytes; the id's own
// element counts 3. An element more costs 4 bytes of the file, which leaves 969 bytes less of the bound's room, so that
// one of eight element counts in a row leaves a room that blanks of 8 bytes each fill exactly.
std::string CarriedXml(uint64_t over) {
  for (int elements = 1'100;; ++elements) {
    const std::string head = "<r><g><description>0x0</description><length>" + std::string(998, 'l') + "</length>" +
                             Repeat("<x/>", elements) + "</g>";
    const uint64_t built = 3 + (uint64_t{1} + elements) * 1'001;
    const uint64_t bound = 8 * (head.size() + 4) + 1'048'576;
    if (built < bound + over || (built - bound - over) % 8 != 0) continue;
    return head + std::string((built - bound - over) / 8, ' ') + "</r>";
  }
}

// One parse as the consumer makes it: of an XML file, or of a JSON file at the key base of each region that names it.
struct Parse {
  std::string content;
  bool json = false;
  std::vector<uint64_t> keyBases = {0};
};

// A JSON file whose one sample's offset is no number, so that its copies add nothing and yet count as much as its walk
// of 100,000 bytes, named by as many regions as build `bytes`.
Parse Building(uint64_t bytes) { return {OneSampleJson("F", R"("x")", 100'000), true, KeyBases(bytes / 100'000)}; }

constexpr const char* kTaken = "taken";

class DecoderFileBounds : public ParserFixture {
 protected:
  ULVStatus Run(const Parse& parse) {
    const std::string path = Write(parse.json ? "file.json" : "file.xml", parse.content);
    if (parse.json) return m_Parser->ParseJsonDecoderFile(path, m_Tree, parse.keyBases);
    return m_Parser->ParseXmlDecoderFile(path, m_Tree, m_KeyBase, 0, 0);
  }

  // kTaken, or what the refusal says.
  static std::string Outcome(const std::function<ULVStatus()>& parse) {
    try {
      const ULVStatus status = parse();
      return status == kULVSuccess ? kTaken : "status " + std::to_string(status);
    } catch (const DecoderFileRefused& refusal) {
      return refusal.what();
    }
  }
  std::string Outcome(const Parse& parse) {
    return Outcome([&] { return Run(parse); });
  }

  // The outcome of a JSON file's parse, and how many allocations it took.
  std::pair<std::string, size_t> CountedOutcome(const std::string& path, std::span<const uint64_t> keyBases) {
    const size_t before = AllocationsSoFar();
    std::string outcome = Outcome([&] { return m_Parser->ParseJsonDecoderFile(path, m_Tree, keyBases); });
    return {std::move(outcome), AllocationsSoFar() - before};
  }

  // The allocations of the walk alone, at the file's first key base, by a parser of its own.
  size_t WalkAllocations(const std::string& path, uint64_t keyBase) {
    StartOver();
    const size_t before = AllocationsSoFar();
    EXPECT_EQ(m_Parser->ParseJsonDecoderFile(path, m_Tree, {&keyBase, 1}), kULVSuccess);
    return AllocationsSoFar() - before;
  }
};

// Each walk counts what it files against the bounds of the file and of the start, with what the files before it in the
// start described and built: a file that meets a bound exactly is taken, and one with a sample or a byte more is
// refused and adds nothing.
TEST_F(DecoderFileBounds, AFileAtABoundIsTakenAndOneBeyondItIsRefused) {
  // Blanks after each sample, as a record counts 400 bytes and its texts some 35, against 8 for each byte of the file.
  const auto oneWord = [](size_t) { return std::string("8"); };
  const auto tinyJson = [&](size_t count) { return JsonSamples("J", count, oneWord, 40); };
  // 2,381 samples at 21 key bases: the start describes 50,001 samples, and the file only 2,381 of its own.
  const Parse half = {JsonSamples("H", 2'381, oneWord), true, KeyBases(21)};
  // The start has built 537,900,000 bytes, and may build 19,488 more.
  const Parse full = Building(537'900'000);
  const uint64_t room = kStartBytes - 537'900'000;
  // The same file at one key base, which adds nothing and so counts nothing.
  const Parse again = {full.content, true};
  const std::string beyondStart =
      "with the 19489 bytes that its samples build the decoder files would build "
      "537919489, more than the 537919488 that they may build together";
  const std::string carried = CarriedXml(1);
  // A file whose walk counts 1,000 bytes, and then the same file for two regions: its walk adds nothing, as the start
  // describes its sample in the group 8, but its copy adds the sample in the group 8008, so that it keeps the 2,000
  // bytes of its walk and its copy. After `full` and these two, the start has built 537,903,000 bytes, and has room
  // for 16,488 more.
  const Parse oneRegion = {OneSampleJson("T", "8", 1'000), true};
  const Parse twoRegions = {oneRegion.content, true, {0, 8'000}};

  struct Case {
    const char* what;
    std::vector<Parse> before;
    Parse file;
    std::string outcome;
  };
  const Case cases[] = {
      {"a JSON file of 50,000 samples", {}, {tinyJson(50'000), true}, kTaken},
      {"a JSON file of 50,001",
       {},
       {tinyJson(50'001), true},
       "it describes more than 50000 samples, the most that one"},
      {"an XML file that brings the start to 100,000 samples", {half}, {TinyXml(49'999, "X", 0x100'000)}, kTaken},
      {"an XML file that would bring it to 100,001",
       {half},
       {TinyXml(50'000, "X", 0x100'000)},
       "with its 50000 samples the decoder files would describe 100001, more than the 100000"},
      {"an XML file that builds exactly what a file of its size may", {}, {CarriedXml(0)}, kTaken},
      {"an XML file that builds a byte more than that",
       {},
       {carried},
       "bytes, the most that a file of " + std::to_string(carried.size()) + " bytes may build"},
      {"an XML file that brings what the start builds to its bound", {full}, {OneSampleXml(room)}, kTaken},
      {"an XML file that would take it a byte past", {full}, {OneSampleXml(room + 1)}, beyondStart},
      {"a JSON file that brings it to its bound", {full}, {OneSampleJson("T", "8", room), true}, kTaken},
      {"a JSON file that would take it a byte past", {full}, {OneSampleJson("T", "8", room + 1), true}, beyondStart},
      {"an XML file that brings it to its bound after a file that added nothing",
       {full, again},
       {OneSampleXml(room)},
       kTaken},
      {"an XML file that brings it to its bound after a file whose copies alone added",
       {full, oneRegion, twoRegions},
       {OneSampleXml(room - 3'000)},
       kTaken},
      {"an XML file that would take it a byte past after a file whose copies alone added",
       {full, oneRegion, twoRegions},
       {OneSampleXml(room - 2'999)},
       "with the 16489 bytes that its samples build the decoder files would build 537919489, more than the 537919488"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    StartOver();
    for (const Parse& parse : test.before) ASSERT_EQ(Outcome(parse), kTaken);
    const size_t described = CountSamples(m_Tree);
    const std::string outcome = Outcome(test.file);
    if (test.outcome == kTaken) {
      EXPECT_EQ(outcome, kTaken);
    } else {
      EXPECT_THAT(outcome, testing::HasSubstr(test.outcome));
      EXPECT_EQ(CountSamples(m_Tree), described);
    }
  }
}

// The copies that further regions would add to the start are counted before any is built, and exactly: a copy adds
// nothing where the start describes its sample already, where the walk filed it, or where a key base before it gave
// it the same group. A file whose copies bring the start to its bound is taken; one sample more before it, and the
// file is refused at the cost of its walk alone.
TEST_F(DecoderFileBounds, CopiesAreCountedExactlyBeforeAnyIsBuilt) {
  constexpr size_t kSamples = 1'000;
  // In one word, at key bases 8,000 bytes apart.
  const auto inOneWord = [](size_t) { return std::string("0"); };
  const std::string words = JsonSamples("S", kSamples, inOneWord);
  std::vector<uint64_t> twice = KeyBases(101);
  twice[3] = twice[1];
  struct Case {
    const char* what;
    std::string file;
    std::vector<uint64_t> keyBases;
    std::vector<Parse> before;
    size_t adds;  // the file's walk and copies together
  };
  const Case cases[] = {
      {"every copy new: 1,000 samples at 100 key bases", words, KeyBases(100), {}, 100'000},
      // The walk at 8,000 and the copies at 16,000 to 792,000
      {"the start describes the copies at the last key base",
       words,
       KeyBases(100, 8'000),
       {{words, true, {800'000}}},
       99'000},
      // 990 samples at each of 100 key bases, and the 10 of the walk
      {"samples whose offset is no number stay where the walk filed them",
       JsonSamples("S", kSamples, [&](size_t i) { return i < 990 ? inOneWord(i) : std::string(R"("x")"); }),
       KeyBases(100),
       {},
       99'010},
      // 999 samples at each of 100 key bases, and the last one twice: at 8 it is in the group 18446744073709551615,
      // and past 8 its offset overflows, so that all its copies are in the group of the offset as written
      {"copies at key bases past which an offset overflows share a group",
       JsonSamples("S", kSamples, [&](size_t i) { return i < 999 ? inOneWord(i) : "18446744073709551607"; }),
       KeyBases(100, 8),
       {},
       99'902},
      // 101 key bases, of which the fourth names the second again: the walk and 99 copies that add, and one that
      // finds all its samples filed
      {"a key base named twice, not side by side", words, twice, {}, 100'000},
  };
  for (const Case& test : cases) {
    for (const size_t over : {0, 1}) {
      SCOPED_TRACE(std::string(test.what) + (over == 0 ? "" : ", and one sample more"));
      StartOver();
      for (const Parse& parse : test.before) ASSERT_EQ(Outcome(parse), kTaken);
      // Samples of a file of their own, in a word that no copy has.
      const size_t others = kMaxStartSamples - CountSamples(m_Tree) - test.adds + over;
      if (others > 0) {
        ASSERT_EQ(Outcome({JsonSamples("O", others, [](size_t) { return "8000000"; }), true}), kTaken);
      }
      const std::string path = Write("copied.json", test.file);
      const auto [outcome, allocations] = CountedOutcome(path, test.keyBases);
      if (over == 0) {
        EXPECT_EQ(outcome, kTaken);
        EXPECT_EQ(CountSamples(m_Tree), kMaxStartSamples);
        continue;
      }
      EXPECT_THAT(outcome,
                  testing::HasSubstr("with its " + std::to_string(test.adds) +
                                     " samples the decoder files would describe 100001, more than the 100000"));
      EXPECT_EQ(CountSamples(m_Tree), kMaxStartSamples + 1 - test.adds);
      // The copies of one key base would take an allocation for each of their samples.
      EXPECT_LT(allocations, WalkAllocations(path, test.keyBases.front()) + kSamples / 2);
    }
  }

  // So are the copies that would take the start past what its files may build: after a file that built all but 919,488
  // bytes, this walk builds some 433,000, so that it has room for one copy and not for two.
  StartOver();
  ASSERT_EQ(Outcome(Building(537'000'000)), kTaken);
  const std::string path = Write("copied.json", words);
  const auto [outcome, allocations] = CountedOutcome(path, KeyBases(3));
  EXPECT_THAT(outcome, testing::HasSubstr("more than the 537919488 that they may build together"));
  EXPECT_EQ(CountSamples(m_Tree), 1u);
  EXPECT_LT(allocations, WalkAllocations(path, 0) + kSamples / 2);
}

// An offset that is no number may be as long as the file, and is filed in one group at every key base: the count of
// the copies views it where it is written out once, rather than copy it for each key base. Every copy of that text
// past the few that the walk makes fails here, and yet the file is refused for what its copies would build.
TEST_F(DecoderFileBounds, AnOffsetAsWrittenIsNotCopiedForEachKeyBase) {
  constexpr size_t kWritten = 1'000'000;  // with its quotes
  const std::string path =
      Write("long.json", JsonSamples("L", 1, [](size_t) { return '"' + std::string(kWritten - 2, 'x') + '"'; }));
  // Room for the walk of some 1,000,000 bytes and one copy, not for two.
  ASSERT_EQ(Outcome(Building(535'000'000)), kTaken);
  // A copy of a text takes a byte more than its characters.
  FailAllocations({.bytes = kWritten + 1, .skip = 4, .times = std::numeric_limits<size_t>::max()});
  const std::string outcome = Outcome([&] { return m_Parser->ParseJsonDecoderFile(path, m_Tree, KeyBases(31)); });
  ClearAllocationFaults();
  EXPECT_THAT(outcome, testing::HasSubstr("more than the 537919488 that they may build together"));
  EXPECT_EQ(CountSamples(m_Tree), 1u);
}

// The file is read once, through the system, and at once: what happens to it later, here while the residency file is
// loaded, is not seen. No read goes past the bound on decoder files.
TEST_F(DecoderFiles, AnXmlFileIsReadOnceWhereItIsMeasured) {
  m_Folder.Write("LpmResidencyData.json", "{}");
  const std::string before = XmlDecoder({{0, "G", "Before"}});
  const std::string path = Write("decoder.xml", before);
  size_t opens = 0;
  size_t rewriteAt = 0;
  sim::OnCall(sim::Call::OpenFileForReading, [&] {
    if (++opens == rewriteAt) m_Folder.Write("decoder.xml", XmlDecoder({{0, "G", "After"}}));
  });
  // The residency file is the last one that a parse opens.
  ASSERT_EQ(m_Parser->ParseXmlDecoderFile(path, m_Tree, m_KeyBase, 0, 0), kULVSuccess);
  rewriteAt = std::exchange(opens, 0);
  StartOver();
  EXPECT_EQ(m_Parser->ParseXmlDecoderFile(path, m_Tree, m_KeyBase, 0, 0), kULVSuccess);
  sim::OnCall(sim::Call::OpenFileForReading, {});
  EXPECT_EQ(opens, rewriteAt);
  EXPECT_THAT(m_Tree, ElementsAre(Pair("0x0", ElementsAre(Key("Before")))));

  std::istringstream exact("0123456789");
  const InputFileRead read = ReadInputFile(exact, 10);
  EXPECT_EQ(read.outcome, InputFileRead::Outcome::kRead);
  EXPECT_EQ(read.bytes, "0123456789");
}

// Its stream's end is wherever the file was when it was measured; the characters after it come in while it is read.
class GrowingFile : public std::stringbuf {
 public:
  GrowingFile(const std::string& content, std::streamoff measured) : std::stringbuf(content), m_Measured(measured) {}
  [[nodiscard]] std::streamoff Taken() const { return gptr() - eback(); }

 protected:
  pos_type seekoff(off_type offset, std::ios::seekdir direction, std::ios::openmode which) override {
    if (direction == std::ios::end) return std::stringbuf::seekoff(m_Measured + offset, std::ios::beg, which);
    return std::stringbuf::seekoff(offset, direction, which);
  }

 private:
  std::streamoff m_Measured;
};

// A file longer than the bound when it is measured is not read at all; one that grows while it is read is read one
// byte past the bound, which tells that it is longer.
TEST_F(DecoderFiles, AFileIsReadNoFurtherThanItsBound) {
  const std::string content(1'000'000, 'x');
  struct Case {
    std::streamoff measured;
    uint64_t bound;
    std::streamoff taken;
    uint64_t larger;
  };
  for (const Case& test : {Case{1'000'000, 999'999, 0, 1'000'000}, Case{10, 500'000, 500'001, 500'001},
                           Case{1'000'000, 1'000'000, 1'000'000, 0}}) {
    GrowingFile file(content, test.measured);
    std::istream stream(&file);
    const InputFileRead read = ReadInputFile(stream, test.bound);
    const auto outcome = test.larger == 0 ? InputFileRead::Outcome::kRead : InputFileRead::Outcome::kTooLarge;
    EXPECT_EQ(read.outcome, outcome) << test.bound;
    EXPECT_EQ(file.Taken(), test.taken) << test.bound;
    EXPECT_EQ(read.size, test.larger) << test.bound;
    EXPECT_EQ(read.bytes.size(), test.larger == 0 ? content.size() : 0) << test.bound;
  }
}

// Comparing the id once for each group would take far longer than a test may run.
TEST_F(DecoderFiles, EmptyXmlGroupsAfterAHugeIdTakeNoTime) {
  const std::string first = "<g><description>0x" + std::string(8'000'000, '0') + "</description></g>";
  EXPECT_EQ(ParseXml("<r>" + first + Repeat("<g/>", 300'000) + "</r>"), kULVSuccess);
  EXPECT_EQ(m_Tree.size(), 1u);
}

TEST_F(DecoderFiles, XmlExpandsItsOwnEntitiesButReadsNoOtherFile) {
  m_Folder.Write("secret.txt", "secret");
  m_Folder.Write("outer.dtd", "<!ATTLIST sample name CDATA 'secret'>");
  const std::string type = R"(<!DOCTYPE r SYSTEM "outer.dtd" [<!ENTITY own "own"><!ENTITY other SYSTEM "secret.txt">
                              <!ENTITY % outer SYSTEM "outer.dtd">%outer;]>)";
  ASSERT_EQ(ParseXml(type + InGroup("<sample sampleID='A'><description>&own;&other;</description></sample>")),
            kULVSuccess);
  EXPECT_EQ(m_Tree.at("0x0").at("A").description, "own");
  EXPECT_EQ(m_Tree.at("0x0").at("A").name, "");
}

TEST_F(DecoderFiles, JsonMembersBecomeTexts) {
  ParseJson(R"({"z": 1, "a": {
    "transformations_mapping": {"P.A.x": 0, "Q.A.x": 0, "C": 0},
    "samples": {"A.x": {"sampleID": "Id", "datatypeID": "ttemp", "description": "d", "lsb": "1", "msb": 2, "size": 3,
                        "sampleType": ["t"], "offset": 16},
                "B": {"offset": "0x10"},
                "C": null}}})");
  ASSERT_THAT(m_Tree, ElementsAre(Key("\"0x10\""), Key("16"), Key("null")));
  EXPECT_THAT(m_Tree["16"].at("A.x"),
              testing::FieldsAre("", "\"d\"", "P", "[\"t\"]", "3", "1", "2", "ttemp", "Id", 0, 0));
  EXPECT_EQ(m_Tree["\"0x10\""].at("B").sampleSubGroup, "P");
  EXPECT_EQ(m_Tree["\"0x10\""].at("B").lsb, "null");
  EXPECT_EQ(m_Tree["null"].at("C").sampleSubGroup, "C");

  // A later file adds samples to a group, and replaces none.
  ParseJson(JsonDecoder({{16, "R", "A.x"}, {16, "R", "D"}}));
  EXPECT_THAT(m_Tree["16"], ElementsAre(Key("A.x"), Key("D")));
  EXPECT_EQ(m_Tree["16"]["A.x"].sampleSubGroup, "P");
}

TEST_F(DecoderFiles, TheJsonKeyBaseMovesOnlyByteOffsets) {
  ParseJson(R"({"r": {"samples": {"A": {"offset": 8}, "B": {"offset": "8"}, "C": {"offset": -8}, "D": {"offset": 1e300},
                                  "E": {"offset": 18446744073709551608}}}})",
            100);
  EXPECT_THAT(m_Tree, ElementsAre(Key("\"8\""), Key("-8"), Key("108"), Key("18446744073709551608"), Key("1e+300")));
}

TEST_F(DecoderFiles, UnusableJsonRaisesAndAddsNothing) {
  const std::string start = R"({"r": {"transformations_mapping": {"G.A": 0}, "samples": {"A": {"offset": 0}, "B": )";
  const std::string deep = Repeat("[", 200'000) + Repeat("]", 200'000);
  std::string carried = R"({"r": {"transformations_mapping": {")" + std::string(1'000'000, 'G') + R"(.A": 0},)";
  carried += R"("samples": {"A": {})";
  for (int i = 0; i < 5'000; ++i) carried += ", \"B" + std::to_string(i) + "\": {}";

  for (const std::string& content : {std::string(), start, std::string("\xFF\0", 2)}) {
    EXPECT_THROW(ParseJson(content), json::parse_error);
  }
  for (const std::string& content : {std::string("{}"), std::string("null"), std::string(R"({"r": 5})"), deep,
                                     start + "5}}}", start + R"({"lsb": )" + deep + "}}}}"}) {
    EXPECT_THROW(ParseJson(content), MalformedDecoderFile) << content.substr(0, 100);
  }
  EXPECT_THROW(ParseJson(carried + "}}}"), DecoderFileRefused);
  const std::vector<uint64_t> keyBases = {0, 8};
  EXPECT_EQ(m_Parser->ParseJsonDecoderFile(PathToUtf8(m_Folder.Path()), m_Tree, keyBases), kULVDecoderFileNotFound);
  EXPECT_EQ(m_Parser->ParseJsonDecoderFile(Write("missing.json", "").append(".not"), m_Tree, keyBases),
            kULVDecoderFileNotFound);
  EXPECT_THAT(m_Tree, IsEmpty());

  ParseJson(JsonDecoder({{8, "G", "A"}}));
  EXPECT_THAT(Decode({{"0", "1"}, {"8", "2"}}, "G"), ElementsAre("G.A=2"));
}

TEST_F(DecoderFiles, RawTextLists) {
  const std::string list =
      Write("raw.txt", "0x10, 5\n\n0x10, 6\n0x18,\n0x20,7\r\n\r\n  0x28, 8\nremark\nkey, 9\n\t0x3\t0, 0xa b");
  RawSampleMap raw = {{"old", "1"}};
  ASSERT_EQ(m_Parser->ReadRawInputTextFile(list, raw), kULVSuccess);
  EXPECT_EQ(raw, (RawSampleMap{{"0x10", "5"}, {"0x20", ""}, {"  0x", "8"}, {"key,", "9"}, {"0x30", "0xa b"}}));

#ifndef _WIN32
  std::filesystem::create_symlink(list, list + ".link");
  EXPECT_EQ(m_Parser->ReadRawInputTextFile(list + ".link", raw), kULVFailure);
  EXPECT_EQ(raw.size(), 5u);
#endif
  EXPECT_EQ(m_Parser->ReadRawInputTextFile(list + ".missing", raw), kULVFailure);
  EXPECT_THAT(raw, IsEmpty());
}

}  // namespace
