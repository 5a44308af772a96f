// The consumer library on its own: discovery tables, the search for decoder files, raw keys and the platforms' lists.
#include "TelemetryAggregatorConsumerLib.h"
#include "TelemetryFixture.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

class Discovery : public TelemetryFixture {
 protected:
  // A new consumer on the running machine: the status of its discovery, and the GUIDs that it found.
  std::pair<ULVStatus, std::vector<uint32_t>> Discover() {
    Leave();
    m_Consumer = std::make_unique<TelemetryAggregatorConsumerLib>();
    EXPECT_EQ(m_Consumer->TelemetryAggConsumerLibInit(&kProviderFlags), kULVSuccess);
    m_Consumer->SetDecoderDirectory(PathToUtf8(Decoders()));
    const ULVStatus status = m_Consumer->GetDiscoveryTable();
    std::vector<uint32_t> guids;
    for (const AggDiscoveryRecord& record : m_Consumer->DiscoveryRecords()) guids.push_back(record.guid);
    return {status, guids};
  }

  void Leave() {
    if (m_Consumer) m_Consumer->TelemetryAggConsumerLibUnInit();
    m_Consumer.reset();
  }

  void TearDown() override {
    Leave();
    TelemetryFixture::TearDown();
  }

  template <class T>
  static void Overwrite(uint32_t code, size_t offset, T value) {
    Rewrite(code, [=](std::span<uint8_t> output, uint32_t&) { Poke(output, offset, value); });
  }

  std::unique_ptr<TelemetryAggregatorConsumerLib> m_Consumer;
};

TEST_F(Discovery, EveryInterfaceAddsItsRegionsAndAFailingOneIsSkipped) {
  AddRegion(0xA1, {1}, "a.xml", XmlDecoder({{0, "A", "A"}}));
  AddRegion(0xB1, {2}, "b.xml", XmlDecoder({{0, "B", "B"}}, 0x100));
  m_Machine.telemetry.deviceInterfaces = 2;
  m_Machine.telemetry.regions[0].deviceInterface = 1;
  Start();
  EXPECT_THAT(All(), ElementsAre("A.A=1", "B.B=2"));
  EXPECT_EQ(sim::CallCount(sim::Call::CreateSection), 0u);
  Release();

  sim::Fail(sim::Call::OpenDevice, {.times = 1});
  EXPECT_THAT(Discover(), Pair(kULVSuccess, ElementsAre(0xA1)));
  for (const uint32_t code : {kTableSize, kTable}) {
    sim::FailRequest(code, {.skip = 1, .times = 1});
    EXPECT_THAT(Discover(), Pair(kULVSuccess, ElementsAre(0xB1)));
  }
  Rewrite(kTable, [answers = 0](std::span<uint8_t>, uint32_t& returned) mutable {
    if (++answers == 2) returned = 0;
  });
  EXPECT_THAT(Discover(), Pair(kULVSuccess, ElementsAre(0xB1)));
  const size_t requests = sim::CallCount(sim::Call::ControlDevice);
  EXPECT_EQ(m_Consumer->GetDiscoveryTable(), kULVSuccess);
  EXPECT_EQ(sim::CallCount(sim::Call::ControlDevice), requests);

  sim::FailRequest(kTable);
  EXPECT_THAT(Discover(), Pair(kULVFailure, IsEmpty()));
}

TEST_F(Discovery, TheCurrentTableIsNotTrusted) {
  AddRegion(0xA1, {1});
  AddRegion(0xB1, {2});
  Boot();
  Overwrite<uint32_t>(kTableSize, 0, 512);
  EXPECT_THAT(Discover(), Pair(kULVSuccess, ElementsAre(0xA1, 0xB1)));
  Overwrite<uint32_t>(kTableSize, 0, 513);
  EXPECT_THAT(Discover(), Pair(kULVFailure, IsEmpty()));
  Shorten(kTableSize, 3);
  EXPECT_THAT(Discover(), Pair(kULVFailure, IsEmpty()));
  Overwrite<uint32_t>(kTable, 4, 255);
  EXPECT_THAT(Discover(), Pair(kULVSuccess, ElementsAre(0xA1, 0xB1)));
  for (const uint32_t count : {0, 256}) {
    Overwrite(kTable, 4, count);
    EXPECT_THAT(Discover(), Pair(kULVFailure, IsEmpty()));
  }
  Shorten(kTable, 8 + 16 + 15);
  EXPECT_THAT(Discover(), Pair(kULVSuccess, ElementsAre(0xA1)));
  Shorten(kTable, 7);
  EXPECT_THAT(Discover(), Pair(kULVNothingFound, IsEmpty()));
}

// One read takes at most 1 MiB of counter words, so a region of more could never be read, though a driver's answer
// may hold 16 MiB; nor could a region of nothing.
constexpr uint32_t kLargestRegionUnits = (1u << 20) / 4;
constexpr uint32_t kRegionSizes[] = {
    0, 1, kLargestRegionUnits, kLargestRegionUnits + 1, (16u << 20) / 4, 0x4000'0000, UINT32_MAX};

bool IsReadable(uint32_t units) { return units != 0 && units <= kLargestRegionUnits; }

TEST_F(Discovery, ARegionOfASizeThatNoReadCanServeIsLeftOut) {
  AddRegion(0xA1, {1});
  AddRegion(0xB1, {2});
  for (const Driver driver : {Driver::Current, Driver::Legacy}) {
    Boot(driver);
    for (const uint32_t units : kRegionSizes) {
      SCOPED_TRACE(units);
      if (driver == Driver::Current) {
        Overwrite<uint32_t>(kTable, 8 + 12, units);
      } else {
        Overwrite<uint32_t>(kLegacyTable, 16 + 16, units);
      }
      const auto [status, guids] = Discover();
      EXPECT_EQ(status, kULVSuccess);
      const std::vector<uint32_t> expected =
          IsReadable(units) ? std::vector<uint32_t>{0xA1, 0xB1} : std::vector<uint32_t>{0xB1};
      EXPECT_EQ(guids, expected);
      if (IsReadable(units)) {
        EXPECT_EQ(m_Consumer->DiscoveryRecords()[0].size, 4 * units);
      }
    }
  }
  EXPECT_EQ(sim::RequestCount(kRawRead) + sim::RequestCount(kLegacyRawRead), 0u);
}

TEST_F(Discovery, TheLegacyTableIsNotTrusted) {
  for (uint32_t type = 0; type < 4; ++type) m_Machine.telemetry.regions.push_back({0xA0 + type, {1}, 0, type});
  Boot(Driver::Legacy);
  EXPECT_THAT(Discover(), Pair(kULVSuccess, ElementsAre(0xA0, 0xA2)));
  Overwrite<uint32_t>(kLegacyTable, 8, 32);
  EXPECT_THAT(Discover(), Pair(kULVSuccess, ElementsAre(0xA0, 0xA2)));
  Overwrite<uint32_t>(kLegacyTable, 8, 33);
  EXPECT_THAT(Discover(), Pair(kULVFailure, IsEmpty()));
  Shorten(kLegacyTable, 16 + 2 * 32 + 31);
  EXPECT_THAT(Discover(), Pair(kULVSuccess, ElementsAre(0xA0)));
  for (const uint32_t size : {0u, UINT32_MAX}) {
    Rewrite(kLegacyTable, [=](std::span<uint8_t>, uint32_t& returned) { returned = size; });
    EXPECT_THAT(Discover(), Pair(kULVFailure, IsEmpty()));
  }
}

TEST_F(Discovery, DecoderFilesAreFoundByNameAndThenByTheirDigits) {
  for (const char* name : {"0xzz_.xml", "0x00C0DE_a.xml", "0xBEEF_b.xml.json", "0xF00D.xml", "F00D_c.xml",
                           "0xF00Dz_d.xml", "0x10000F00D_e.xml", "0xF00D_f.txt", "old face1.json"}) {
    m_Folder.Write(Decoders() / name, "");
  }
  Boot();
  Discover();
  const auto find = [&](uint32_t guid) {
    const DecoderFile file = m_Consumer->FindDecoderFileForGuid(guid);
    return std::pair(file.path.empty() ? "" : PathFromUtf8(file.path).lexically_relative(Decoders()).string(),
                     file.format);
  };
  EXPECT_THAT(find(0xC0DE), Pair("0x00C0DE_a.xml", DecoderFormat::Xml));
  EXPECT_THAT(find(0xBEEF), Pair("0xBEEF_b.xml.json", DecoderFormat::Json));
  EXPECT_THAT(find(0xFACE), Pair("old face1.json", DecoderFormat::Json));
  EXPECT_EQ(find(0xF00D).first, "");

  // Only a new directory makes a new scan.
  m_Folder.Write(Decoders() / "0xF00D_new.xml", "");
  EXPECT_EQ(find(0xF00D).first, "");
  m_Consumer->SetDecoderDirectory(PathToUtf8(Decoders()));
  EXPECT_EQ(find(0xF00D).first, "0xF00D_new.xml");
  m_Consumer->SetDecoderDirectory("");
  EXPECT_EQ(find(0xC0DE).first, "");
}

#ifndef _WIN32
TEST_F(Discovery, SymbolicLinksAreNotFollowed) {
  AddRegion(0xA1, {1});
  AddRegion(0xB1, {2}, "b.xml", XmlDecoder({{0, "B", "B"}}, 0x100));
  fs::create_symlink(m_Folder.Write("elsewhere.xml", XmlDecoder({{0, "A", "A"}})), Decoders() / "0xa1_a.xml");
  Start();
  EXPECT_THAT(All(), ElementsAre("B.B=2"));

  fs::rename(Decoders(), m_Folder.Path() / "moved");
  fs::create_directory_symlink(m_Folder.Path() / "moved", Decoders());
  EXPECT_FALSE(Acquire());
  Discover();
  EXPECT_EQ(m_Consumer->FindDecoderFileForGuid(0xB1).path, "");
}
#endif

TEST(RawKeys, AreAddressesForXmlAndOffsetsForJson) {
  const TelemetryAggregatorConsumerLib consumer;
  const std::vector<uint8_t> bytes = {0xEF, 0xCD, 0xAB, 0, 0, 0, 0, 0x01, 2, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9};
  RawSampleMap raw = {{"0x1000", "first"}};
  EXPECT_EQ(consumer.DumpRawCounterDataToBuffer(bytes, raw, 0xFF8, DecoderFormat::Xml), kULVSuccess);
  EXPECT_EQ(consumer.DumpRawCounterDataToBuffer(bytes, raw, UINT64_MAX - 8, DecoderFormat::Json), kULVSuccess);
  EXPECT_EQ(consumer.DumpRawCounterDataToBuffer({bytes.data(), 7}, raw, 0, DecoderFormat::Xml), kULVSuccess);
  EXPECT_EQ(consumer.DumpRawCounterDataToBuffer({bytes.data(), size_t{0}}, raw, 0, DecoderFormat::Xml),
            kULVInvalidParameter);
  EXPECT_EQ(consumer.DumpRawCounterDataToBuffer({}, raw, 0, DecoderFormat::Xml), kULVNothingFound);
  EXPECT_EQ(raw, (RawSampleMap{{"0xff8", "0x0100000000abcdef"},
                               {"0x1000", "first"},
                               {"18446744073709551607", "0x0100000000abcdef"},
                               {"18446744073709551615", "0x0000000000000002"}}));
}

TEST_F(Discovery, EachPlatformHasItsAliasesAndItsSampler) {
  const struct {
    std::string code;
    size_t count;
    std::string third;
    std::string last;
    bool hardwareSampler;
  } cases[] = {
      {"ywk", 17, "PACKAGE_CSTATE_LLC_FLUSHED_RESIDENCY", "PACKAGE_CSTATE_BLOCKED_PC10_RESIDENCY_0", false},
      {"kvd", 17, "PACKAGE_CSTATE_LLC_FLUSHED_RESIDENCY", "PACKAGE_CSTATE_BLOCKED_PC10_RESIDENCY_0", false},
      {"qzn", 17, "LLC_FLUSHED_RESIDENCY", "PACKAGE_CSTATE_BLOCKED_PC10_RESIDENCY", false},
      {"zob", 17, "LLC_FLUSHED_RESIDENCY", "PACKAGE_CSTATE_BLOCKED_PC10_RESIDENCY", false},
      {"hgs", 16, "IPU_IS_C6_RESIDENCY", "PACKAGE_CSTATE_RESIDENCY_6", true},
      {"fej", 16, "IPU_IS_C6_RESIDENCY", "PACKAGE_CSTATE_RESIDENCY_5", true},
      {"umy", 14, "PACKAGE_CSTATE_C2_RESIDENCY", "PACKAGE_CSTATE_RESIDENCY_5", true},
      {"siq", 8, "PACKAGE_CSTATE_C2_RESIDENCY", "PACKAGE_CSTATE_C10_3_RESIDENCY", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    m_Machine.telemetry.regions.clear();
    const fs::path file = AddRegion(0xA1, {1}, c.code + ".xml", "");
    Boot();
    Discover();
    EXPECT_EQ(m_Consumer->LoadDecoderFiles(), kULVSuccess);
    Lines aliases;
    m_Consumer->BuildMetricAliasList(aliases);
    ASSERT_EQ(aliases.size(), c.count);
    EXPECT_EQ(aliases[2], c.third);
    EXPECT_EQ(aliases.back(), c.last);
    EXPECT_EQ(m_Consumer->HasHardwareSampler(), c.hardwareSampler);
    fs::remove(file);
  }
}

}  // namespace
