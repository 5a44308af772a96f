#include <numeric>

#include "AllocationFaults.h"
#include "DecoderFileContent.h"
#include "GroupNames.h"
#include "SystemFiles.h"
#include "TelemetryAggregatorConsumerLib.h"
#include "TelemetryFixture.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

class EitherDriver : public TelemetryFixture, public testing::WithParamInterface<Driver> {
 protected:
  static uint32_t RawRead() { return GetParam() == Driver::Current ? kRawRead : kLegacyRawRead; }
};
INSTANTIATE_TEST_SUITE_P(Reads, EitherDriver, testing::Values(Driver::Current, Driver::Legacy), DriverName);

using Reads = TelemetryFixture;

// No platform is named, so no priming read comes before the first one.
TEST_P(EitherDriver, TheFirstReadIsRightWithAnyMixOfFormats) {
  AddRegion(0xA1, {0xFB00'0000'0000'0190, 2}, "a.json",
            JsonDecoder({{0, "CORE", "A1", "twp_volts", 0, 12}, {0, "CORE", "A2", "ttemperature", 56, 8}}));
  AddRegion(0xB1, {3, 0x0123'4567'89AB'CDEF}, "b.xml", XmlDecoder({{0, "B", "B1"}, {8, "B2", "B2"}}, 0xFF8));
  AddRegion(0xC1, {5, 6, 7}, "c.json", JsonDecoder({{0, "C", "C1"}, {16, "C2", "C2"}}));
  AddRegion(0xD1, {8}, "d.json", JsonDecoder({{0, "D", "D1"}}));
  AddRegion(0xE1, {32}, "e.xml", XmlDecoder({{0, "E", "E1", "tratio_100"}}, 0x2000));
  Start(GetParam());
  EXPECT_THAT(All(), ElementsAre("CORE.A1=1.000000 V", "CORE.A2=-5 C", "B.B1=3", "B2.B2=81985529216486895", "C.C1=5",
                                 "C2.C2=7", "D.D1=8", "E.E1=3.200000 GHz"));
  EXPECT_EQ(sim::RequestCount(RawRead()), 5u);

  sim::Edit()->telemetry.regions[3].words[0] = 9;
  EXPECT_THAT(ByNames({"E", "UNDESCRIBED", "D"}), ElementsAre("D.D1=9", "E.E1=3.200000 GHz"));
  EXPECT_THAT(Read(&ULVTelemetry::GetULVTelemetryDataByName, std::string("C2")), ElementsAre("C2.C2=7"));
  EXPECT_THAT(ByNames({}), IsEmpty());
  EXPECT_EQ(m_Telemetry->GetAllULVTelemetryData(nullptr), nullptr);
}

TEST_P(EitherDriver, AFailedOrShortRawReadGivesNothing) {
  AddRegion(0xA1, {1}, "a.xml", XmlDecoder({{0, "A", "A"}}));
  AddRegion(0xB1, {2, 3}, "b.xml", XmlDecoder({{0, "B", "B"}}, 0x100));
  Start(GetParam());
  sim::FailRequest(RawRead(), {.skip = 1, .times = 1});
  EXPECT_THAT(All(), IsEmpty());
  sim::Fail(sim::Call::OpenDevice, {.times = 1});
  EXPECT_THAT(All(), IsEmpty());
  Shorten(RawRead(), 15);
  EXPECT_THAT(All(), IsEmpty());
  Shorten(RawRead(), 1'000'000);
  EXPECT_THAT(All(), ElementsAre("A.A=1", "B.B=2"));
}

// Neither an empty region nor one larger than a read may take, each with its decoder file, keeps the others from
// being read; and neither is kept at all, so that no start parses its file and no read passes it over.
TEST_P(EitherDriver, ARegionThatNoReadCanServeCostsOnlyItsOwnSamples) {
  AddRegion(0xA1, {}, "a.xml", XmlDecoder({{0, "A", "A"}}));
  AddRegion(0xB1, {2}, "b.xml", XmlDecoder({{0, "B", "B"}}, 0x100));
  AddRegion(0xC1, {3}, "c.xml", XmlDecoder({{0, "C", "C"}}, 0x200));
  Boot(GetParam());
  // Four bytes more than the mebibyte of one read, and far less than the largest answer of a driver.
  constexpr uint32_t kTooManyUnits = (1u << 20) / 4 + 1;
  if (GetParam() == Driver::Current) {
    Rewrite(kTable, [](std::span<uint8_t> table, uint32_t&) { Poke(table, 8 + 2 * 16 + 12, kTooManyUnits); });
  } else {
    Rewrite(kLegacyTable, [](std::span<uint8_t> table, uint32_t&) { Poke(table, 16 + 2 * 32 + 16, kTooManyUnits); });
  }
  ASSERT_TRUE(Acquire());
  EXPECT_THAT(All(), ElementsAre("B.B=2"));
  EXPECT_EQ(sim::RequestCount(RawRead()), 1u);
  ULVTelemetryHeaderInfo info;
  ASSERT_EQ(m_Telemetry->GetULVTelemetryHeaderInfo(info), kULVSuccess);
  EXPECT_THAT(info.guids, ElementsAre(0xB1));
}

// Whatever the driver's table claims, one read takes at most 1 MiB of counter words: a region that would go beyond is
// left out of it, and the others are read.
TEST_F(Reads, OneReadTakesAtMostAMebibyteOfWords) {
  constexpr size_t kReadWords = (1u << 20) / 8;
  AddRegion(0xA1, {1}, "a.xml", XmlDecoder({{0, "A", "A"}}));
  AddRegion(0xB1, std::vector<uint64_t>(kReadWords, 2), "b.xml", XmlDecoder({{0, "B", "B"}}, 0x100'0000));
  AddRegion(0xC1, std::vector<uint64_t>(kReadWords - 1, 3), "c.xml", XmlDecoder({{0, "C", "C"}}, 0x200'0000));
  AddRegion(0xD1, {4}, "d.xml", XmlDecoder({{0, "D", "D"}}, 0x300'0000));
  Start();
  // A and C together are exactly 1 MiB, so neither B nor D fits beside them.
  EXPECT_THAT(All(), ElementsAre("A.A=1", "C.C=3"));
  EXPECT_EQ(sim::RequestCount(kRawRead), 2u);
  // The bound is that of each read, not of all of them.
  EXPECT_THAT(ByNames({"C", "D"}), ElementsAre("C.C=3"));
  EXPECT_EQ(sim::RequestCount(kRawRead), 4u);
}

TEST_F(Reads, ARegionWithoutAUsableFileCostsOnlyItsOwnSamples) {
  AddRegion(0xA1, {1}, "a.xml", "<cut");
  const fs::path json = AddRegion(0xB1, {2}, "b.json", "{cut");
  AddRegion(0xC1, {3});
  const fs::path late = AddRegion(0xD1, {4}, "d.xml", "");
  AddRegion(0xE1, {5}, "e.xml", XmlDecoder({{0, "E", "E"}}));
  AddRegion(0xF1, {6}, "f.json", JsonDecoder({{0, "F", "F"}}));
  const fs::path lateJson = AddRegion(0xAB, {7}, "g.json", "");
  Start();
  fs::remove(late);
  fs::remove(lateJson);
  EXPECT_THAT(All(), ElementsAre("E.E=5", "F.F=6"));

  // A file that was missing is tried again, a malformed one is not.
  m_Folder.Write(json, JsonDecoder({{0, "B", "B"}}));
  m_Folder.Write(late, XmlDecoder({{0, "D", "D"}}, 0x100));
  m_Folder.Write(lateJson, JsonDecoder({{0, "G", "G"}}));
  EXPECT_THAT(All(), ElementsAre("D.D=4", "E.E=5", "F.F=6", "G.G=7"));
}

TEST_F(Reads, AMalformedFileIsTracedAndReportedOnce) {
  AddRegion(0xA1, {1}, "a.json", "{}");
  m_Folder.Write("debug.conf", "TelemetryAggregatorConsumerLib:TraceType<Er>");
  Start();
  std::string text;
  testing::internal::CaptureStdout();
  const ULVStatus status = m_Telemetry->GetULVTelemetryCaps(0, text);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("0xa1_a.json"));
  EXPECT_EQ(status, kULVFailure);
  EXPECT_EQ(m_Telemetry->GetULVTelemetryCaps(0, text), kULVSuccess);
}

TEST_F(Reads, AFirstWordOfAllOnesIsNoValue) {
  constexpr uint64_t kOnes = UINT64_MAX;
  AddRegion(0xA1, {kOnes, kOnes}, "a.xml",
            XmlDecoder({{0, "FIRST", "First"}, {8, "SECOND", "Second", "tspare", 0, 4}}));
  // The second of these has the key base 8, which must not be taken for the address above.
  AddRegion(0xB1, {kOnes}, "b.json", JsonDecoder({{0, "JSON", "Json", "tspare", 0, 2}}));
  AddRegion(0xC1, {0}, "c.json", JsonDecoder({}));
  Start();
  EXPECT_THAT(All(), ElementsAre("JSON.Json=3", "SECOND.Second=15"));

  // The last name has no word. That must neither lose the others nor leave them for the next read.
  EXPECT_THAT(ByNames({"SECOND", "FIRST"}), ElementsAre("SECOND.Second=15"));
  EXPECT_THAT(ByNames({"JSON"}), ElementsAre("JSON.Json=3"));
}

TEST_F(Reads, AnyFailingIdFailsTheRead) {
  AddRegion(0xA1, {1, 2}, "a.xml", XmlDecoder({{0, "STRAPS", "Strap"}, {8, "VPU_RSVD3", "Last"}}));
  Start();
  const auto byIds = [&](const std::vector<uint32_t>& ids) {
    return Read(&ULVTelemetry::GetULVTelemetryDataByIds, ids);
  };
  EXPECT_THAT(byIds({732, 114, 2}), ElementsAre("VPU_RSVD3.Last=2", "STRAPS.Strap=1"));
  EXPECT_THAT(byIds({2, 3, 732}), IsEmpty());
  EXPECT_THAT(byIds({2, 733, 732}), IsEmpty());
  EXPECT_THAT(byIds({}), IsEmpty());
  EXPECT_THAT(ById(2), ElementsAre("STRAPS.Strap=1"));
}

TEST(GroupNames, RunsCountUpToTheNextRow) {
  const std::pair<uint32_t, const char*> cases[] = {{0, "ALL"},
                                                    {1, "GLOBAL_ID"},
                                                    {28, "SMPL_RESERVED_FOR_QCODE[6]"},
                                                    {29, "SMPL_RESERVED_FOR_QCODE_7"},
                                                    {114, "PACKAGE_CSTATE_CX_RESIDENCY_0"},
                                                    {121, "PACKAGE_CSTATE_BLOCKED_PCX_RESIDENCY_0"},
                                                    {445, "CNTR_RESERVED_75"},
                                                    {446, "CNTR_RESERVED_77"},
                                                    {589, "PKGC_BOOT_FSM_LAST_WAKE_CAUSE_PMSYNC_RING_CF _0"},
                                                    {732, "VPU_RSVD3"}};
  for (const auto& [id, name] : cases) EXPECT_EQ(GroupName(id), name);
  EXPECT_EQ(GroupName(733), std::nullopt);
}

TEST_F(Reads, ResidenciesArePrimedOncePerInitialisation) {
  constexpr uint64_t kCrystal = 38'400'000;
  AddRegion(0xA1, {500 * kCrystal}, "siq.xml", XmlDecoder({{0, "IPU_IS_C6_RESIDENCY", "IpuIsC6Residency"}}, 0x80));
  Start();
  EXPECT_EQ(sim::RequestCount(kRawRead), 0u);
  EXPECT_THAT(ByNames({"OTHER"}), IsEmpty());
  EXPECT_EQ(sim::RequestCount(kRawRead), 2u);

  sim::AdvanceClock(4000);
  sim::Edit()->telemetry.regions[0].words[0] += kCrystal;
  EXPECT_THAT(All(), ElementsAre("IPU_IS_C6_RESIDENCY.IpuIsC6Residency=25.000000 %"));
  EXPECT_EQ(sim::RequestCount(kRawRead), 3u);

  m_Telemetry->UnInitULVTelemetry();
  m_Telemetry->InitULVTelemetry(&kProviderFlags);
  All();
  EXPECT_EQ(sim::RequestCount(kRawRead), 5u);
}

TEST_F(Reads, TwoIdsStandForThePlatformsResidencyLists) {
  TestSamples samples;
  for (const std::string state : {"6", "7", "8", "9", "10"}) {
    samples.push_back({0, "PACKAGE_CSTATE_BLOCKED_PC" + state + "_RESIDENCY", "B" + state});
  }
  samples.push_back({0, "PACKAGE_CSTATE_C2_RESIDENCY", "OnlyOneOfSeven"});
  AddRegion(0xA1, {1}, "zob.xml", XmlDecoder(samples));
  Start();
  using testing::EndsWith;
  EXPECT_THAT(ById(121),
              ElementsAre(EndsWith("B6=1"), EndsWith("B7=1"), EndsWith("B8=1"), EndsWith("B9=1"), EndsWith("B10=1")));
  EXPECT_THAT(ById(114), IsEmpty());
}

TEST_F(Reads, GroupsAndCapabilities) {
  AddRegion(0xA1, {0, 0}, "a.xml", XmlDecoder({{0, "STRAPS", "X"}, {0, "A", "Y"}, {8, "STRAPS", "W"}}));
  Start(Driver::Legacy);
  std::unique_ptr<std::string[]> groups;
  uint32_t count = 0;
  ASSERT_EQ(m_Telemetry->GetAllULVTelemetryGroups(groups, count), kULVSuccess);
  EXPECT_THAT(Lines(groups.get(), groups.get() + count), ElementsAre("A", "STRAPS"));

  const auto capabilities = [&](uint32_t id) {
    std::string text = "as it was";
    const ULVStatus status = m_Telemetry->GetULVTelemetryCaps(id, text);
    return std::pair(status, text);
  };
  using testing::Pair;
  EXPECT_THAT(capabilities(0), Pair(kULVSuccess, R"({"ULVCapabilities":{"A":["Y"],"STRAPS":["W","X"]}})"));
  EXPECT_THAT(capabilities(2), Pair(kULVSuccess, R"({"ULVCapabilities":{"STRAPS":["X","W"]}})"));
  EXPECT_THAT(capabilities(3), Pair(kULVSuccess, "as it was"));
  EXPECT_THAT(capabilities(733), Pair(kULVNothingFound, "as it was"));

  sim::Edit()->services[u"CorvaneJHRX"].state = sys::ServiceState::Stopped;
  EXPECT_THAT(capabilities(0), Pair(kULVFailure, "as it was"));
  EXPECT_EQ(m_Telemetry->GetAllULVTelemetryGroups(groups, count), kULVFailure);
}

TEST_F(Reads, HeaderAndDecoderInformation) {
  AddRegion(0xB1, {0});
  AddRegion(0xA1, {0x034F'0201}, "umy.xml",
            XmlDecoder({{0, "GLOBAL_ID", "LocalVersion", "tspare", 0, 8},
                        {0, "GLOBAL_ID", "LocalRevisionId", "tspare", 8, 8},
                        {0, "GLOBAL_ID", "ProductId", "tproduct_id", 16, 8},
                        {0, "GLOBAL_ID", "RecordType", "trecord_type", 24, 8},
                        {0, "OTHER", "SourceID"}}));
  Start();
  std::string platform;
  EXPECT_EQ(m_Telemetry->GetULVDecoderInfo(platform), kULVSuccess);
  EXPECT_EQ(platform, "umy");
  ULVTelemetryHeaderInfo info;
  ASSERT_EQ(m_Telemetry->GetULVTelemetryHeaderInfo(info), kULVSuccess);
  // Records come in the order of their names, and the later one wins.
  EXPECT_THAT(info, testing::FieldsAre(ElementsAre(0xB1, 0xA1), "1", "YWK-P", "PUNIT", "umy"));

  fs::remove(Decoders() / "0xa1_umy.xml");
  Start();
  EXPECT_EQ(m_Telemetry->GetULVDecoderInfo(platform), kULVFailure);
  EXPECT_EQ(platform, "");
}

TEST_F(Reads, RecordedWordsTakeThePlaceOfTheHardwareForOneRead) {
  AddRegion(0xA1, {1}, "a.xml", XmlDecoder({{0, "LIVE", "Live"}}));
  const std::string list = PathToUtf8(m_Folder.Write("raw.txt", "0x500, 0x2a\n"));
  const std::string decoder = PathToUtf8(m_Folder.Write("other.xml", XmlDecoder({{0x500, "OLD", "Old"}})));
  Start();
  EXPECT_THAT(Read(&ULVTelemetry::GetULVTelemetryDataFromRawFile, list, decoder), ElementsAre("OLD.Old=42"));
  EXPECT_EQ(sim::RequestCount(kRawRead), 0u);
  EXPECT_THAT(All(), ElementsAre("LIVE.Live=1"));

  uint64_t count = 99;
  EXPECT_EQ(m_Telemetry->GetULVTelemetryDataFromRawFile(list + "x", decoder, &count), nullptr);
  EXPECT_EQ(m_Telemetry->GetULVTelemetryDataFromRawFile(list, decoder + "x", &count), nullptr);
  // A name too long for any file system cannot even be examined.
  const std::string tooLong = PathToUtf8(m_Folder.Path() / std::string(300, 'r') / "raw.txt");
  EXPECT_EQ(m_Telemetry->GetULVTelemetryDataFromRawFile(tooLong, decoder, &count), nullptr);
  EXPECT_EQ(m_Telemetry->GetULVTelemetryDataFromRawFile(list, tooLong, &count), nullptr);
  EXPECT_EQ(count, 99u);
}

// A read that runs out of memory while it decodes fails whole: one that left a sample out would put the next in its
// place for a reader that goes by position, as the performance provider does. What it decoded is not kept either.
TEST_F(Reads, RunningOutOfMemoryWhileDecodingFailsTheWholeRead) {
  AddRegion(0xA1, {0x2a, 0x7}, "a.xml",
            XmlDecoder({{0, "CORES", "Core0"}, {0, "CORES", "Core1"}, {0, "CORES", "Core2"}, {8, "CORES", "Core3"}}));
  Start();
  const Lines whole = {"CORES.Core0=42", "CORES.Core1=42", "CORES.Core2=42"};
  const Lines names = {"CORES"};
  ASSERT_EQ(ByNames(names), whole);
  // Windows answers a call that finds no memory with an error, as the simulator does without failing its own.
  ExemptAllocationsWhile(sim::InsideCall);

  for (size_t skip = 0;; ++skip) {
    SCOPED_TRACE(skip);
    uint64_t count = 99;
    FailAllocations({.skip = skip});
    DecodedSampleRecord* records = m_Telemetry->GetULVTelemetryDataByNames(names, &count);
    const bool failed = FailedAllocations() != 0;
    ClearAllocationFaults();
    if (records != nullptr) {
      EXPECT_EQ(Describe({records, count}), whole);
    }
    m_Telemetry->FreeULVTelemetryBuffer(records, 1);
    EXPECT_EQ(ByNames(names), whole);
    if (!failed) break;
  }
}

// Memory that runs out anywhere in these gives their failure, or a result that is right, and never an exception.
TEST_F(Reads, RunningOutOfMemoryIsAFailureLikeAnyOther) {
  AddRegion(0xA1, {0, 0}, "a.xml", XmlDecoder({{0, "STRAPS", "X"}, {0, "A", "Y"}, {8, "STRAPS", "W"}}));
  const std::string list = PathToUtf8(m_Folder.Write("raw.txt", "0x500, 0x2a\n"));
  const std::string decoder = PathToUtf8(m_Folder.Write("other.xml", XmlDecoder({{0x500, "OLD", "Old"}})));
  Start();
  // Once parsed, the files' samples are known to the capabilities.
  ASSERT_THAT(Read(&ULVTelemetry::GetULVTelemetryDataFromRawFile, list, decoder), ElementsAre("OLD.Old=42"));
  const std::string capabilities = R"({"ULVCapabilities":{"A":["Y"],"OLD":["Old"],"STRAPS":["W","X"]}})";
  const Lines all = All();
  ASSERT_EQ(all.size(), 3u);

  for (size_t skip = 0;; ++skip) {
    SCOPED_TRACE(skip);
    std::string text = "as it was";
    std::unique_ptr<std::string[]> groups;
    uint32_t groupCount = 99;
    uint64_t count = 99;
    FailAllocations({.skip = skip});
    const ULVStatus capsStatus = m_Telemetry->GetULVTelemetryCaps(0, text);
    const ULVStatus groupsStatus = m_Telemetry->GetAllULVTelemetryGroups(groups, groupCount);
    DecodedSampleRecord* records = m_Telemetry->GetULVTelemetryDataFromRawFile(list, decoder, &count);
    const bool failed = FailedAllocations() != 0;
    ClearAllocationFaults();
    const Lines decoded = Describe({records, records != nullptr ? count : 0});
    m_Telemetry->FreeULVTelemetryBuffer(records, 1);

    EXPECT_THAT(std::pair(capsStatus, text),
                testing::AnyOf(std::pair(kULVSuccess, capabilities), std::pair(kULVNoMemory, std::string())));
    if (groupsStatus == kULVSuccess) {
      EXPECT_THAT(Lines(groups.get(), groups.get() + groupCount), ElementsAre("A", "OLD", "STRAPS"));
    } else {
      EXPECT_EQ(groupsStatus, kULVNoMemory);
      EXPECT_EQ(groups, nullptr);
      EXPECT_EQ(groupCount, 0u);
    }
    if (records != nullptr) {
      EXPECT_THAT(decoded, ElementsAre("OLD.Old=42"));
    } else {
      EXPECT_THAT(count, testing::AnyOf(0u, 99u));
    }
    if (!failed) {
      EXPECT_EQ(capsStatus, kULVSuccess);
      EXPECT_EQ(groupsStatus, kULVSuccess);
      EXPECT_NE(records, nullptr);
      break;
    }
  }
  // Nothing of a failure stays behind.
  std::string text;
  EXPECT_EQ(m_Telemetry->GetULVTelemetryCaps(0, text), kULVSuccess);
  EXPECT_EQ(text, capabilities);
  EXPECT_EQ(All(), all);
}

size_t Occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A file is read and parsed once for all the regions that name it: those of an XML file read alike, and a JSON file's
// samples are filed at the key base of each of its regions, which lie end to end. A malformed file is reported once.
TEST_F(Reads, AFileThatSeveralRegionsNameIsParsedOnceForAll) {
  for (const uint64_t word : {1, 2, 3}) AddRegion(0xA1, {word}, "a.xml", XmlDecoder({{0, "A", "A"}}, 0x100));
  for (const uint64_t word : {4, 5, 6}) AddRegion(0xB1, {word}, "b.json", JsonDecoder({{0, "B", "B"}}));
  for (const uint64_t word : {7, 8}) AddRegion(0xC1, {word}, "c.xml", "<cut");
  m_Folder.Write("debug.conf", "TelemetryAggregatorConsumerLib:TraceType<Er>");
  Start();
  const size_t opens = sim::CallCount(sim::Call::OpenFileForReading);
  testing::internal::CaptureStdout();
  // Records come in the order of their names, and those of one name in the text order of their words' keys.
  EXPECT_THAT(All(), ElementsAre("A.A=1", "B.B=4", "B.B=6", "B.B=5"));
  EXPECT_EQ(Occurrences(testing::internal::GetCapturedStdout(), "0xc1_c.xml"), 1u);
  // One for each file, whatever its kind.
  EXPECT_EQ(sim::CallCount(sim::Call::OpenFileForReading) - opens, 3u);
}

// However many regions have no file of their own, the decoder folder is listed once for a start.
TEST_F(Reads, TheDecoderFolderIsListedOnceForAStart) {
  for (uint32_t guid = 0xA1; guid < 0xA1 + 30; ++guid) AddRegion(guid, {1});
  AddRegion(0xF1, {2}, "f.xml", XmlDecoder({{0, "F", "F"}}));
  Start();
  EXPECT_THAT(All(), ElementsAre("F.F=2"));
  std::string platform;
  EXPECT_EQ(m_Telemetry->GetULVDecoderInfo(platform), kULVSuccess);
  EXPECT_EQ(sim::CallCount(sim::Call::ListDirectory), 1u);
  Start();
  EXPECT_EQ(sim::CallCount(sim::Call::ListDirectory), 1u);
}

// Memory that runs out while a decoder file is parsed fails that read, not the file: the next read has its values.
// (The JSON library's destructor ends the process when memory runs out inside it, so the files are XML.)
TEST_F(Reads, RunningOutOfMemoryWhileAFileIsParsedFailsOnlyThatRead) {
  AddRegion(0xA1, {1}, "a.xml", XmlDecoder({{0, "A", "A"}}));
  AddRegion(0xB1, {2}, "b.xml", XmlDecoder({{0, "B", "B"}}, 0x100));
  for (size_t skip = 0;; ++skip) {
    SCOPED_TRACE(skip);
    Start();
    uint64_t count = 0;
    FailAllocations({.skip = skip});
    DecodedSampleRecord* const records = m_Telemetry->GetAllULVTelemetryData(&count);
    const bool failed = FailedAllocations() != 0;
    ClearAllocationFaults();
    m_Telemetry->FreeULVTelemetryBuffer(records, 1);
    EXPECT_THAT(All(), ElementsAre("A.A=1", "B.B=2"));
    if (!failed) break;
  }
}

// A folder whose name is no UTF-8 text, which Windows cannot convert, has no files; looking for them raises nothing.
TEST_F(Reads, AFolderWhoseNameCannotBeConvertedHasNoFiles) {
  AddRegion(0xA1, {1}, "a.xml", XmlDecoder({{0, "A", "A"}}));
  Boot();
  TelemetryAggregatorConsumerLib consumer;
  consumer.SetDecoderDirectory(PathToUtf8(Decoders()) + "\xFF\xFE");
  EXPECT_EQ(consumer.FindDecoderFileForGuid(0xA1).path, "");
}

// Memory that runs out while the decoder folder is listed raises, and leaves no listing behind that could pass for the
// whole folder: the next lookup lists it again.
TEST_F(Reads, RunningOutOfMemoryWhileTheFolderIsListedLeavesNoListing) {
  for (int i = 0; i < 20; ++i) m_Folder.Write(Decoders() / ("0x" + std::to_string(100 + i) + "_other.xml"), "");
  AddRegion(0xA1, {1}, "a.xml", "");
  Boot();
  TelemetryAggregatorConsumerLib consumer;
  const std::string expected = PathToUtf8(Decoders() / "0xa1_a.xml");
  for (size_t skip = 0;; ++skip) {
    SCOPED_TRACE(skip);
    consumer.SetDecoderDirectory(PathToUtf8(Decoders()));
    bool raised = false;
    FailAllocations({.skip = skip});
    try {
      EXPECT_EQ(consumer.FindDecoderFileForGuid(0xA1).path, expected);
    } catch (const std::bad_alloc&) {
      raised = true;
    }
    const bool failed = FailedAllocations() != 0;
    ClearAllocationFaults();
    EXPECT_EQ(raised, failed);
    EXPECT_EQ(consumer.FindDecoderFileForGuid(0xA1).path, expected);
    if (!failed) break;
  }
}

// Samples four to a word, in its four 16-bit fields; word w of a region holds `first` + w in its lowest one.
TestSamples FieldSamples(const std::string& prefix, size_t count) {
  TestSamples samples;
  for (size_t i = 0; i < count; ++i) {
    const auto field = static_cast<int>(i % 4);
    samples.push_back(
        {8 * (i / 4), prefix + std::to_string(field), prefix + std::to_string(i), "tgeneric_counter", 16 * field, 16});
  }
  return samples;
}

std::vector<uint64_t> CountingWords(size_t count, uint64_t first) {
  std::vector<uint64_t> words(count);
  std::iota(words.begin(), words.end(), first);
  return words;
}

// What a read of every sample gives for such a region, in no particular order.
void AddExpected(const TestSamples& samples, uint64_t first, Lines& lines) {
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint64_t value = i % 4 == 0 ? first + i / 4 : 0;
    lines.push_back(samples[i].subGroup + "." + samples[i].name + "=" + std::to_string(value));
  }
}

Lines Sorted(Lines lines) {
  std::ranges::sort(lines);
  return lines;
}

// Decoder files of some thousands of samples each, several of them to a machine, keep every value: each file is
// bounded on its own, far above what such a file describes.
TEST_F(Reads, SeveralDecoderFilesOfThousandsOfSamplesKeepEveryValue) {
  struct Region {
    std::string ending;
    size_t samples;
  };
  const std::vector<std::vector<Region>> machines = {{{"a.xml", 6'000}, {"b.xml", 6'000}},
                                                     {{"a.json", 20'000}, {"b.xml", 3'000}}};
  uint32_t guid = 0xA1;
  for (const std::vector<Region>& regions : machines) {
    m_Machine.telemetry.regions.clear();
    Lines expected;
    for (const Region& region : regions) {
      const TestSamples samples = FieldSamples(region.ending.substr(0, 1) + std::to_string(guid) + "_", region.samples);
      const uint64_t first = 1 + 10'000 * (guid - 0xA1);
      const bool json = region.ending.ends_with(".json");
      AddRegion(guid, CountingWords(region.samples / 4, first), region.ending,
                json ? JsonDecoder(samples) : XmlDecoder(samples, uint64_t{guid} << 20));
      AddExpected(samples, first, expected);
      ++guid;
    }
    Start();
    EXPECT_EQ(Sorted(All()), Sorted(expected));
  }
}

// A file that is being replaced at the first read is decoded when it is back, whatever the other files describe.
TEST_F(Reads, AFileThatCannotBeOpenedAtTheFirstReadIsDecodedWhenItIsBack) {
  AddRegion(0xA1, CountingWords(1'500, 1), "a.xml", XmlDecoder(FieldSamples("A", 6'000)));
  AddRegion(0xB1, CountingWords(1'500, 1), "b.json", JsonDecoder(FieldSamples("B", 6'000)));
  const fs::path cpu = AddRegion(0xC1, CountingWords(500, 1), "c.xml", XmlDecoder(FieldSamples("C", 2'000), 0x100000));
  Start();
  fs::path away = cpu;
  away += ".away";
  fs::rename(cpu, away);
  EXPECT_EQ(All().size(), 12'000u);
  fs::rename(away, cpu);
  EXPECT_EQ(All().size(), 14'000u);
  EXPECT_THAT(ByNames({"C0"}), ElementsAre("C0.C0=1"));
}

// A file that opens but then cannot be read, as on a failing disk, is no fault of the file: it is traced as such and
// decoded at the next read, in either format.
TEST_F(Reads, AFileThatCannotBeReadAfterItOpensIsDecodedAtTheNextRead) {
  m_Folder.Write("debug.conf", "TelemetryAggregatorConsumerLib:TraceType<Er>");
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    m_Machine.telemetry.regions.clear();
    fs::remove_all(Decoders());
    fs::create_directories(Decoders());
    const TestSamples samples = {{0, "A", "A"}};
    AddRegion(0xA1, {1}, json ? "a.json" : "a.xml", json ? JsonDecoder(samples) : XmlDecoder(samples));
    Start();
    sim::FailReadsAfterOpen();
    testing::internal::CaptureStdout();
    EXPECT_THAT(All(), IsEmpty());
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr(std::string(json ? "0xa1_a.json" : "0xa1_a.xml") +
                                   " cannot be read, and is tried again at the next read: errno 5"));
    EXPECT_THAT(All(), ElementsAre("A.A=1"));
  }
}

// One JSON file that 31 regions name, as many as one table of the current driver holds, is read once and gives each
// region its samples; and every read counts its records anew.
TEST_F(Reads, ThirtyOneRegionsThatNameOneJsonFileAreAllDecoded) {
  const TestSamples samples = FieldSamples("J", 400);
  Lines expected;
  for (uint64_t region = 0; region < 31; ++region) {
    AddRegion(0xB1, CountingWords(100, 1 + 1'000 * region), "b.json", JsonDecoder(samples));
    AddExpected(samples, 1 + 1'000 * region, expected);
  }
  Start();
  for (int read = 0; read < 9; ++read) EXPECT_EQ(Sorted(All()), Sorted(expected)) << read;
}

// What one read builds is counted as it is built: a read of one sample named 100,001 times would build more than one
// read may, so it fails whole and says why. The next read counts afresh.
TEST_F(Reads, AReadThatWouldBuildTooManyRecordsFailsWhole) {
  AddRegion(0xA1, {1}, "a.xml", XmlDecoder({{0, "A", "A"}}));
  m_Folder.Write("debug.conf", "TelemetryAggregatorConsumerLib:TraceType<Er>");
  Start();
  testing::internal::CaptureStdout();
  EXPECT_THAT(ByNames(Lines(100'001, "A")), IsEmpty());
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("ULV Telemetry read fails: the read would build more than 100000 records"));
  EXPECT_THAT(ByNames({"A", "A"}), ElementsAre("A.A=1", "A.A=1"));
}

// A file past a bound is traced with the bound and its own figure, a malformed one as malformed, and each costs only
// its own samples.
TEST_F(Reads, ARefusedFileIsTracedWithTheBoundThatItPasses) {
  AddRegion(0xA1, {1}, "a.xml", std::string(kMaxDecoderFileBytes + 1, ' '));
  AddRegion(0xB1, {2}, "b.json", "[]");
  AddRegion(0xC1, {3}, "c.xml", XmlDecoder({{0, "C", "C"}}, 0x100));
  m_Folder.Write("debug.conf", "TelemetryAggregatorConsumerLib:TraceType<Er>");
  Start();
  testing::internal::CaptureStdout();
  EXPECT_THAT(All(), ElementsAre("C.C=3"));
  const std::string traced = testing::internal::GetCapturedStdout();
  EXPECT_THAT(traced, testing::HasSubstr("0xa1_a.xml is refused and is ignored: it has 67108865 bytes, more than the "
                                         "67108864 that a decoder file may have"));
  EXPECT_THAT(traced, testing::HasSubstr("is malformed and is ignored: "));
  EXPECT_EQ(Occurrences(traced, "malformed"), 1u);
  EXPECT_EQ(Occurrences(traced, "0xb1_b.json"), 1u);
}

// Copies that are left beside a decoder file keep its name and add to it. Whatever the order of the listing, a name
// that ends as a decoder file's goes first; so it does for a file that is known only by the GUID's digits.
TEST_F(Reads, ACopyBesideADecoderFileIsNotTakenForIt) {
  const std::vector<std::string> copies = {".bak", ".old", "~", ".orig", ".tmp"};
  const auto write = [&](const std::string& name, const std::string& copy, const std::string& sample,
                         uint64_t address) {
    for (const std::string& ending : copies) {
      m_Folder.Write(Decoders() / (copy + ending), XmlDecoder({{0, "S", "Copy" + sample}}, address));
    }
    m_Folder.Write(Decoders() / name, XmlDecoder({{0, "S", sample}}, address));
  };
  // GUIDs until one whose names the folder lists with a copy after the file that has the GUID in its name, and one
  // before the file that only has its digits: listings go by name or by a hash of it.
  bool found = false;
  for (uint32_t guid = 0x5A10; guid < 0x5A10 + 2 * 64 && !found; guid += 2) {
    fs::remove_all(Decoders());
    fs::create_directories(Decoders());
    const std::string named = "0x" + FormatHex(guid) + "_qzn.xml";
    const std::string digits = "qzn_" + FormatHex(guid + 1) + ".xml";
    const std::string digitsCopy = "old_" + FormatHex(guid + 1) + ".xml";
    write(named, named, "Named", 0);
    write(digits, digitsCopy, "Digits", 0x100);
    std::vector<sys::DirectoryEntry> listing;
    ASSERT_EQ(sys::ListDirectory(Decoders(), listing), sys::kOk);
    const auto at = [&](const std::string& name) {
      return std::ranges::find(listing, fs::path(name), &sys::DirectoryEntry::name) - listing.begin();
    };
    const bool namedCopyLater =
        std::ranges::any_of(copies, [&](const std::string& copy) { return at(named + copy) > at(named); });
    const bool digitsCopyEarlier =
        std::ranges::any_of(copies, [&](const std::string& copy) { return at(digitsCopy + copy) < at(digits); });
    if (!namedCopyLater || !digitsCopyEarlier) continue;
    AddRegion(guid, {5});
    AddRegion(guid + 1, {6});
    found = true;
  }
  ASSERT_TRUE(found);
  Start();
  EXPECT_THAT(All(), ElementsAre("S.Digits=6", "S.Named=5"));
}
}  // namespace
