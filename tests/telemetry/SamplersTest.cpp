/*
 * Drives the telemetry library's samplers on a simulated machine, under the current and the legacy
 * driver, and checks statuses, records and the requests that reach the driver. A fixture's
 * constructor describes the machine; `Open` boots it and discovers the samplers, `Configure` picks
 * words by name, `Run` goes on to the start, and `Sample` turns the library's buffers into text.
 * The order matters, since a later step builds on what the library kept from an earlier one. Tests
 * change the machine through `m_Machine` before the boot, and through `sim::Edit`, faults and
 * rewritten answers after it. The last tests set a stop against a read on another thread, with
 * hooks and spin loops fixing who goes first.
 */
#include <atomic>
#include <future>
#include <thread>

#include "Bits.h"
#include "TelemetryFixture.h"

namespace {

using sim::Call;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

constexpr uint32_t kLegacyMetaData = 0x80280058;
constexpr uint32_t kLegacyStart = 0x80280060;
constexpr uint32_t kLegacyData = 0x80280068;
constexpr uint32_t kLegacyStop = 0x80280070;
constexpr uint32_t kSamplerTableSize = 0x99984088;
constexpr uint32_t kSamplerTable = 0x9998408C;
constexpr uint32_t kPeriodic = 0x99984186;
// 995 is Windows' code for an aborted operation. Discovery and start take it to mean that the
// sampler is in use, a legacy stop that nothing was running; other errors are plain failures.
constexpr sim::Fault kAbortedOnce = {.error = 995, .times = 1};

// `FieldsAre` matches by position, so the order of the members counts. `decoded` stays empty after
// a raw read.
struct Sampled {
  ULVStatus status;
  Lines decoded;
  Lines words;  // "NAME=value@key"
};

// Two regions with a sampler each. Word n of the first is "Wn" and holds 10 n; the second has the word "V".
// A simulated sampler adds the number of the set to each word.
class Samplers : public TelemetryFixture {
 protected:
  // Fills in `m_Machine` and the decoder files but boots nothing, so a test may still change
  // either before `Open` or `Run`. The decoder files of the two drivers differ in their ending.
  void Prepare(Driver driver) {
    const std::string ending = driver == Driver::Current ? "hgs.xml" : "qzn.xml";
    TestSamples samples;
    for (const uint64_t word : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 511, 512}) {
      samples.push_back({8 * word, "W" + std::to_string(word), "w"});
    }
    // TWIN shares word 0 with W0, so two names can cost one sampled word. That makes 20 names for
    // 19 words.
    samples.insert(samples.begin(), {0, "TWIN", "twin", "tspare", 0, 1});
    std::vector<uint64_t> words(513);
    for (size_t word = 0; word < words.size(); ++word) words[word] = 10 * word;
    AddRegion(0x0A0000A1, words, ending, XmlDecoder(samples, 0x80));
    AddRegion(0x0B0000B1, {0, 70}, ending, XmlDecoder({{0, "U", "u"}, {8, "V", "v", "ttemp"}}, 0x8000));
    // The key 0 marks a set that yields no records. The first sampler therefore delivers its sets
    // 0 and 2, under the keys 30 and 10.
    m_Machine.telemetry.samplers = {{.id = 0x0A0000A1, .region = 0, .keys = {30, 0, 10}},
                                    {.id = 0x0B0000B1, .region = 1, .keys = {20}, .selectionCount = 9, .dataCount = 2}};
  }

  void Open(Driver driver) {
    Start(driver);
    ASSERT_EQ(m_Telemetry->GetULVSamplerMetaData(m_MetaData), kULVSuccess);
  }

  // The parameter does not fit in 32 bits, so a cut on its way shows. The count is that of `names`
  // even when they overflow the record: of 65 names 64 are copied, and the library has to refuse
  // the count.
  ULVStatus Configure(const Lines& names, bool lenient = false, uint32_t sets = 3) {
    ULVSamplerConfig config = {
        .driverParameter = 0x1'0000'0064, .selectionCount = static_cast<uint32_t>(names.size()), .sampleSets = sets};
    std::copy_n(names.begin(), std::min(names.size(), config.selectionNames.size()), config.selectionNames.begin());
    return m_Telemetry->ConfigureULVSampling(config, lenient, m_Accepted);
  }

  void Run(Driver driver, const Lines& names) {
    Open(driver);
    ASSERT_EQ(Configure(names), kULVSuccess);
    ASSERT_EQ(m_Telemetry->StartULVSampling(), kULVSuccess);
  }

  Sampled Sample(bool decode = true) {
    // The counts start out wrong, so a failing call that leaves them alone shows up. A raw read
    // has no groups to count, hence the 0.
    uint64_t groupCount = decode ? 99 : 0;
    uint64_t wordCount = 99;
    DecodedSampleRecord* groups = nullptr;
    ULVSampleRecord* words = nullptr;
    const ULVStatus status = decode ? m_Telemetry->GetULVSampledData(&groupCount, &groups, &wordCount, &words)
                                    : m_Telemetry->GetULVSampledRawData(&wordCount, &words);
    Sampled sampled = {status, Describe({groups, groupCount})};
    for (const ULVSampleRecord& word : std::span(words, wordCount)) {
      sampled.words.push_back(word.name + ("=" + std::to_string(word.value) + "@" + std::to_string(word.key)));
    }
    // The library allocated both buffers, so they go back to it once their contents are copied,
    // whatever the status was.
    m_Telemetry->FreeULVTelemetryBuffer(groups, 1);
    m_Telemetry->FreeULVTelemetryBuffer(words, 1);
    return sampled;
  }

  [[nodiscard]] Lines Accepted() const {
    return {m_Accepted.selectionNames.begin(), m_Accepted.selectionNames.begin() + m_Accepted.selectionCount};
  }

  // The bytes are copied, not cast, since a byte buffer promises no alignment for 64-bit words. A
  // tail shorter than 8 bytes is dropped.
  static std::vector<uint64_t> LastRequestWords(uint32_t code) {
    const std::vector<uint8_t> bytes = sim::LastRequest(code);
    std::vector<uint64_t> words(bytes.size() / 8);
    std::memcpy(words.data(), bytes.data(), 8 * words.size());
    return words;
  }

  ULVSamplerMetaData m_MetaData;
  ULVSamplerConfig m_Accepted;
};

class EitherSampler : public Samplers, public testing::WithParamInterface<Driver> {
 protected:
  EitherSampler() { Prepare(GetParam()); }
  static bool IsLegacy() { return GetParam() == Driver::Legacy; }
};
INSTANTIATE_TEST_SUITE_P(Samplers, EitherSampler, testing::Values(Driver::Current, Driver::Legacy), DriverName);

class LegacySampler : public Samplers {
 protected:
  LegacySampler() { Prepare(Driver::Legacy); }
};

class HardwareSampler : public Samplers {
 protected:
  HardwareSampler() { Prepare(Driver::Current); }

  // Returns once the read's request is held in the driver, so the sampler must be configured first
  // or the loop does not end. The caller has to cancel the request or lift the hold before it
  // calls `get`, which would otherwise wait forever.
  std::future<Sampled> BlockInARead(bool decode) {
    sim::Edit()->telemetry.holdPeriodicRequests = true;
    // A deferred launch would not run before `get`, and the loop below would wait for a request
    // that nobody makes.
    auto read = std::async(std::launch::async, [=, this] { return Sample(decode); });
    while (sim::BlockedRequests() == 0) std::this_thread::yield();
    return read;
  }
};

// What the sample sets of one sampler read keep adds up over all of them: past what one read may build, the read fails
// whole and says why. Here three sets of 40,000 records each.
TEST_F(Samplers, ASamplerReadThatWouldKeepTooManyRecordsFailsWhole) {
  TestSamples samples;
  for (int i = 0; i < 40'000; ++i) samples.push_back({0, "BIG", "b" + std::to_string(i), "tspare", 0, 1});
  AddRegion(0x0A0000A1, {1, 2}, "hgs.xml", XmlDecoder(samples, 0x80));
  // No key is 0 here, so all three sets count: 120,000 records against a limit of 100,000.
  m_Machine.telemetry.samplers = {{.id = 0x0A0000A1, .region = 0, .keys = {30, 20, 10}}};
  m_Folder.Write("debug.conf", "TelemetryAggregatorConsumerLib:TraceType<Er>");
  Run(Driver::Current, {"BIG"});
  // The capture begins after the start, so what it holds comes from the read.
  testing::internal::CaptureStdout();
  EXPECT_THAT(Sample(), FieldsAre(kULVFailure, IsEmpty(), IsEmpty()));
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("ULV Telemetry read fails: the sampler read would keep more than 100000 records"));
}

// W16 lies at 0x100 and W1 at 0x88, so the order of their ids as texts is not that of their words.
TEST_P(EitherSampler, WordsComeBackUnderTheirOwnNamesInTheOrderOfTheirKeys) {
  Run(GetParam(), {"W16", "V", "W1"});
  EXPECT_THAT(m_MetaData,
              FieldsAre(2, ElementsAre(FieldsAre(1, 0, 8, 16, 0x0A0000A1), FieldsAre(1, 0, 9, 2, 0x0B0000B1))));
  // Key 10 belongs to set 2, so W16 reads 160 + 2 and W1 10 + 2; key 30 belongs to set 0 and adds
  // nothing. The second sampler's key 20 sorts between them, which shows that the samplers' sets
  // are merged by key.
  const Lines words = {"W16=162@10", "W1=12@10", "V=70@20", "W16=160@30", "W1=10@30"};
  // V's type counts in halves of a degree: 70 becomes 35 C.
  const Lines decoded = {"W16.w=162@10", "W1.w=12@10", "V.v=35.000000 C@20", "W16.w=160@30", "W1.w=10@30"};
  EXPECT_THAT(Sample(), FieldsAre(kULVSuccess, decoded, words));
  EXPECT_THAT(Sample(false), FieldsAre(kULVSuccess, IsEmpty(), words));

  DecodedSampleRecord* groups = nullptr;
  // The counts and the words may be left out. Then no buffer is handed over, and there is nothing
  // to free.
  EXPECT_EQ(m_Telemetry->GetULVSampledData(nullptr, &groups, nullptr, nullptr), kULVSuccess);
  EXPECT_EQ(groups, nullptr);
}

TEST_P(EitherSampler, TheSecondSamplerWorksWithoutTheFirst) {
  Run(GetParam(), {"V"});
  EXPECT_THAT(Sample(false).words, ElementsAre("V=70@20"));
}

TEST_P(EitherSampler, NothingWorksBeforeASamplerIsKnown) {
  Start(GetParam());
  Lines metrics;
  EXPECT_EQ(m_Telemetry->GetSamplableMetrics(metrics), kULVFailure);
  EXPECT_EQ(m_Telemetry->StartULVSampling(), kULVFailure);
  EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVFailure);

  const uint32_t query = IsLegacy() ? kLegacyMetaData : kSamplerTable;
  sim::FailRequest(query, {.times = 1});
  EXPECT_EQ(m_Telemetry->GetULVSamplerMetaData(m_MetaData), kULVFailure);
  sim::FailRequest(query, kAbortedOnce);
  EXPECT_EQ(m_Telemetry->GetULVSamplerMetaData(m_MetaData), kULVSamplerInUse);
  // A third sampler makes the whole discovery fail; the first two are not kept, so the
  // configuration below has nothing to work with.
  sim::Edit()->telemetry.samplers.resize(3);
  EXPECT_EQ(m_Telemetry->GetULVSamplerMetaData(m_MetaData), kULVFailure);
  EXPECT_EQ(Configure({"W1"}), kULVFailure);
}

TEST_P(EitherSampler, OnlyDeliveredSamplersCount) {
  Boot(GetParam());
  ASSERT_TRUE(Acquire());
  // The shortened answer ends inside the second sampler's entry. Its bytes still lie in the
  // buffer, so a reader that ignores the returned size would count two.
  Shorten(IsLegacy() ? kLegacyMetaData : kSamplerTable, IsLegacy() ? 87 : 79);
  ASSERT_EQ(m_Telemetry->GetULVSamplerMetaData(m_MetaData), kULVSuccess);
  EXPECT_EQ(m_MetaData.count, 1u);
  Lines metrics;
  ASSERT_EQ(m_Telemetry->GetSamplableMetrics(metrics), kULVSuccess);
  EXPECT_EQ(metrics.size(), IsLegacy() ? 19u : 20u);  // the legacy sampler's selections do not reach W512
  // The names come sorted as texts: TWIN stands before every W, and W9 after W511.
  EXPECT_EQ(metrics.front(), "TWIN");
  EXPECT_EQ(metrics.back(), "W9");
  EXPECT_EQ(Configure({"V"}), kULVSelectionsNotSupported);
}

TEST_P(EitherSampler, OnlyDeliveredWordsCount) {
  Run(GetParam(), {"W1", "W2"});
  // The last 15 bytes are the 8 of W1 and 7 of W2. A word that is cut short does not count, and
  // the sets behind it are missing altogether.
  Shorten(IsLegacy() ? kLegacyData : kPeriodic, IsLegacy() ? 128 + 8 + 15 : 16 + 15);
  EXPECT_THAT(Sample(), FieldsAre(kULVSuccess, ElementsAre("W1.w=10@30"), ElementsAre("W1=10@30")));
}

TEST_P(EitherSampler, ConfigurationIsAllOrNothingUnlessLenient) {
  Open(GetParam());
  // Seventeen names but sixteen words, because TWIN and W0 read the same one. The limit is on
  // words, so this list passes, and adding W16 breaks it.
  Lines sixteen = {"TWIN"};
  for (int word = 0; word < 16; ++word) sixteen.push_back("W" + std::to_string(word));
  Lines seventeen = sixteen;
  seventeen.push_back("W16");

  EXPECT_EQ(Configure(Lines(65, "W1")), kULVInvalidParameter);
  EXPECT_EQ(Configure({}), kULVSelectionsNotSupported);
  EXPECT_EQ(Configure({"W1", "NONE"}), kULVSelectionsNotSupported);
  // Leniency drops what cannot be sampled, but a configuration with nothing left is still refused.
  EXPECT_EQ(Configure({"W512"}, true), kULVSelectionsNotSupported);
  EXPECT_EQ(Configure(seventeen), kULVTooManySampledWords);
  EXPECT_THAT(Accepted(), IsEmpty());
  EXPECT_EQ(Configure(sixteen), kULVSuccess);
  // A configuration blocks the next one even before sampling starts, and the refusal leaves the
  // accepted record as it was.
  EXPECT_EQ(Configure({"V"}), kULVSamplerInUse);
  EXPECT_EQ(Accepted(), sixteen);
  EXPECT_EQ(m_Accepted.driverParameter, 0x1'0000'0064u);

  // Opening again boots the machine and acquires a new instance, which is what clears the
  // configuration here.
  Open(GetParam());
  EXPECT_EQ(Configure({"NONE", "W512", "W511"}, true), kULVSuccess);
  EXPECT_THAT(Accepted(), ElementsAre("W511"));
  Open(GetParam());
  // Repeated names fill all 64 places of the record and still cost one word.
  EXPECT_EQ(Configure(Lines(64, "W1")), kULVSuccess);
}

TEST_F(LegacySampler, StartsReadsAndStops) {
  Open(Driver::Legacy);
  EXPECT_EQ(m_Telemetry->StartULVSampling(), kULVFailure);
  ASSERT_EQ(Configure({"W511", "W2"}), kULVSuccess);
  EXPECT_EQ(Sample().status, kULVFailure);
  ASSERT_EQ(m_Telemetry->StartULVSampling(), kULVSuccess);
  // After the parameter and the 3 sets come eight mask words, one bit for each word of the region.
  // W2 is bit 2 of the first, hence 4; W511 is 7 * 64 + 63, the top bit of the last. W512 would
  // need a ninth.
  EXPECT_THAT(LastRequestWords(kLegacyStart), ElementsAre(1, 0x1'0000'0064, 3, 4, 0, 0, 0, 0, 0, 0, Bit(63)));
  EXPECT_EQ(m_Telemetry->StartULVSampling(), kULVSamplerInUse);

  sim::FailRequest(kLegacyData, {.times = 1});
  EXPECT_THAT(Sample(), FieldsAre(kULVFailure, IsEmpty(), IsEmpty()));
  // A stop that the driver refuses leaves the sampler running, so the read after it succeeds and
  // the stop can be tried again.
  sim::FailRequest(kLegacyStop, {.times = 1});
  EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVFailure);
  EXPECT_EQ(Sample().status, kULVSuccess);
  EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVSuccess);
  EXPECT_EQ(Sample().status, kULVFailure);
  // A successful stop drops the configuration too; otherwise this would answer that the sampler is
  // in use.
  EXPECT_EQ(Configure({"V"}), kULVSuccess);
}

TEST_F(LegacySampler, DriverRefusals) {
  Open(Driver::Legacy);
  Configure({"W1", "V"});
  sim::FailRequest(kLegacyStart, {.times = 1});
  EXPECT_EQ(m_Telemetry->StartULVSampling(), kULVFailure);
  // Succeeds because the failed start has dropped the earlier configuration.
  EXPECT_EQ(Configure({"W1", "V"}), kULVSuccess);

  // One that someone else has started does not keep the other from starting.
  sim::FailRequest(kLegacyStart, kAbortedOnce);
  EXPECT_EQ(m_Telemetry->StartULVSampling(), kULVSamplerInUse);
  // The fault met the first sampler's start, so W1 is missing while V is sampled as usual. A
  // caller can thus read after a start that reported the sampler in use.
  EXPECT_THAT(Sample(false).words, ElementsAre("V=70@20"));

  // A stop that finds nothing running keeps the configuration.
  sim::FailRequest(kLegacyStop, kAbortedOnce);
  EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVSuccess);
  EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVFailure);
  EXPECT_EQ(Configure({"V"}), kULVSamplerInUse);

  // An interface that is in use can be stopped.
  sim::FailRequest(kLegacyMetaData, kAbortedOnce);
  EXPECT_EQ(m_Telemetry->GetULVSamplerMetaData(m_MetaData), kULVSamplerInUse);
  EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVSuccess);
}

// A JSON file's decimal ids, an address beyond 32 bits and a word beyond the selections' reach are not offered, and a
// configuration that names them gets a status. Whatever is offered can be configured.
TEST_F(LegacySampler, OnlyWhatCanBeConfiguredIsOffered) {
  AddRegion(0xC1, std::vector<uint64_t>(17), "qzn.json", JsonDecoder({{128, "DECIMAL", "d"}}));
  // Replaces the decoder file that `Prepare` wrote for the second region, so U and V are gone.
  // That leaves TWIN, W0 to W16 and W511, the 19 names counted below.
  m_Folder.Write(Decoders() / "0xb0000b1_qzn.xml", XmlDecoder({{0, "HIGH", "h"}}, 0x1'0000'0000));
  Open(Driver::Legacy);
  Lines metrics;
  ASSERT_EQ(m_Telemetry->GetSamplableMetrics(metrics), kULVSuccess);
  using testing::AllOf;
  using testing::Contains;
  using testing::Not;
  EXPECT_THAT(metrics, AllOf(Contains("W511"), Not(Contains("W512")), Not(Contains("DECIMAL")), Not(Contains("HIGH"))));
  EXPECT_EQ(metrics.size(), 19u);
  EXPECT_EQ(Configure({"W1", "DECIMAL"}), kULVSelectionsNotSupported);
  EXPECT_EQ(Configure({"W1", "HIGH"}), kULVSelectionsNotSupported);
  EXPECT_EQ(Configure({"W1", "DECIMAL", "HIGH"}, true), kULVSuccess);
  EXPECT_THAT(Accepted(), ElementsAre("W1"));

  for (const std::string& metric : metrics) {
    // A configuration that succeeded would block the next, so each name gets a fresh start.
    Open(Driver::Legacy);
    EXPECT_EQ(Configure({metric}), kULVSuccess) << metric;
  }
}

TEST_F(HardwareSampler, TheRequestCountsFromTheLowestAddressOfTheSamplersFamily) {
  AddRegion(0xC1, {0}, "hgs.json", JsonDecoder({}));
  AddRegion(0x0B0000C2, {0}, "hgs.json", JsonDecoder({}));  // whose key base of 8 is no address
  AddRegion(0x0B0000C3, {0}, "hgs.xml", XmlDecoder({{0, "LOWER", "l"}}, 0x7E00));
  Run(Driver::Current, {"V"});
  Sample();
  // V lies at 0x8008, and LOWER starts its family at 0x7E00. The distance is 0x208 bytes or 65
  // words, so V is bit 65: bit 1 of the second mask word, which holds 2. Counted from V's own
  // region it would be bit 1 of the first.
  EXPECT_THAT(LastRequestWords(kPeriodic),
              ElementsAre(1, 0, 0x64'0000'0001, 0x1'0000'0003, 9, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(HardwareSampler, ASetWithFewerWordsThanSelectedDoesNotBorrowFromTheNext) {
  // Two words are selected but a set holds one. The place where W2 would be read already belongs
  // to the next set, so W2 has to be left out, not filled from there.
  m_Machine.telemetry.samplers[0].dataCount = 1;
  Run(Driver::Current, {"W1", "W2"});
  EXPECT_THAT(Sample(false).words, ElementsAre("W1=12@10", "W1=10@30"));
}

TEST_F(HardwareSampler, LimitsAreCheckedBeforeAnyRequest) {
  const struct {
    uint32_t selectionCount, dataCount, sets;
    ULVStatus status;
    // The first case sits on all three limits at once, and the next three pass one limit each by
    // 1. Zero sets are no error: the read succeeds without asking the driver.
    size_t requests;
  } cases[] = {{256, 1024, 1024, kULVSuccess, 1},
               {257, 1, 1, kULVFailure, 0},
               {1, 1025, 1, kULVFailure, 0},
               {1, 1, 1025, kULVFailure, 0},
               {1, 1, 0, kULVSuccess, 0}};
  for (const auto& c : cases) {
    m_Machine.telemetry.samplers[0].selectionCount = c.selectionCount;
    m_Machine.telemetry.samplers[0].dataCount = c.dataCount;
    Open(Driver::Current);
    // The status is left unchecked, as the cases are about the read. Sampling is not started
    // either: on the current driver a configured read works without it.
    Configure({"W1"}, false, c.sets);
    EXPECT_EQ(Sample().status, c.status) << &c - cases;
    EXPECT_EQ(sim::RequestCount(kPeriodic), c.requests);
  }
  Rewrite(kSamplerTableSize, [](std::span<uint8_t> output, uint32_t&) { Poke<uint32_t>(output, 0, 5121); });
  EXPECT_EQ(m_Telemetry->GetULVSamplerMetaData(m_MetaData), kULVFailure);
}

// The caller's record is left as it was, so only a failure can say that no sampler was described.
TEST_F(HardwareSampler, ADiscoverySizeThatCannotBeHadIsAFailure) {
  // The size is a 32-bit number, so an answer of 3 bytes is as useless as a failed request.
  for (const auto& spoil : std::vector<std::function<void()>>{[] { sim::FailRequest(kSamplerTableSize, {.times = 1}); },
                                                              [] { Shorten(kSamplerTableSize, 3); }}) {
    Start(Driver::Current);
    spoil();
    // Emptied first, so that the count of 0 below shows that the failed call wrote nothing.
    m_MetaData = {};
    EXPECT_EQ(m_Telemetry->GetULVSamplerMetaData(m_MetaData), kULVFailure);
    EXPECT_EQ(m_MetaData.count, 0u);
    EXPECT_EQ(Configure({"W1"}), kULVFailure);
  }
}

// Any interface that delivers the table makes the samplers known, whatever became of the others, before or after it:
// an answer that cannot be taken counts no more than one that never came.
TEST_F(HardwareSampler, TheDiscoveryFailsOnlyWhenNoInterfaceDeliversTheTable) {
  m_Machine.telemetry.deviceInterfaces = 2;
  // Writes `value` into the answers to `code` of the interfaces `first` to `last`.
  const auto spoilAnswers = [](uint32_t code, size_t offset, uint32_t value, int first, int last) {
    // The outer lambda delays the rewrite until the case runs, after `Start`, so answers count
    // from 0 there. The counter is shared because the callback is copied, and the copies must go
    // on counting together.
    return [=] {
      Rewrite(code, [=, answers = std::make_shared<int>(0)](std::span<uint8_t> output, uint32_t&) {
        const int answer = (*answers)++;
        if (answer >= first && answer <= last) Poke(output, offset, value);
      });
    };
  };
  constexpr size_t kSizeOffset = 0;
  constexpr size_t kCountOffset = 4;
  // With two interfaces, a fault that strikes once, or a range of 0 to 0 or 1 to 1, spoils one of
  // them and the other still delivers. A fault that strikes twice, or the range 0 to 1, spoils
  // both.
  const struct {
    std::function<void()> spoil;
    ULVStatus status;
  } cases[] = {
      {[] { sim::Fail(Call::OpenDevice, {.times = 1}); }, kULVSuccess},
      {[] { sim::FailRequest(kSamplerTableSize, {.times = 1}); }, kULVSuccess},
      {[] { sim::FailRequest(kSamplerTable, {.times = 1}); }, kULVSuccess},
      {spoilAnswers(kSamplerTableSize, kSizeOffset, 5121, 0, 0), kULVSuccess},
      {spoilAnswers(kSamplerTableSize, kSizeOffset, 5121, 1, 1), kULVSuccess},
      {spoilAnswers(kSamplerTable, kCountOffset, 3, 0, 0), kULVSuccess},
      {spoilAnswers(kSamplerTable, kCountOffset, 3, 1, 1), kULVSuccess},
      {[] { sim::Fail(Call::OpenDevice, {.times = 2}); }, kULVFailure},
      {[] { sim::FailRequest(kSamplerTableSize, {.times = 2}); }, kULVFailure},
      {[] { sim::FailRequest(kSamplerTable, {.times = 2}); }, kULVFailure},
      {spoilAnswers(kSamplerTableSize, kSizeOffset, 5121, 0, 1), kULVFailure},
      {spoilAnswers(kSamplerTable, kCountOffset, 3, 0, 1), kULVFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    Start(Driver::Current);
    c.spoil();
    m_MetaData = {};
    EXPECT_EQ(m_Telemetry->GetULVSamplerMetaData(m_MetaData), c.status);
    // Leftover faults must not reach the configuration, whose status is to depend on the discovery
    // alone.
    sim::ClearFaults();
    const bool known = c.status == kULVSuccess;
    EXPECT_EQ(m_MetaData.count, known ? 2u : 0u);
    EXPECT_EQ(Configure({"V"}), known ? kULVSuccess : kULVFailure);
  }
}

TEST_F(HardwareSampler, AReadFailsOnlyWhenEveryInterfaceDoes) {
  m_Machine.telemetry.deviceInterfaces = 2;
  Run(Driver::Current, {"V"});
  for (const bool decode : {true, false}) {
    sim::Fail(Call::OpenDevice, {.times = 2});
    EXPECT_EQ(Sample(decode).status, kULVFailure);
    sim::FailRequest(kPeriodic, {.times = 2});
    EXPECT_EQ(Sample(decode).status, kULVFailure);
    // The first interface answers and the second fails, which is enough for a success. The decoded
    // lines are not compared, since the raw round has none.
    sim::FailRequest(kPeriodic, {.skip = 1, .times = 1});
    EXPECT_THAT(Sample(decode), FieldsAre(kULVSuccess, testing::_, ElementsAre("V=70@20")));
  }
}

TEST_F(HardwareSampler, AStopFromAnotherThreadEndsABlockedRead) {
  m_Machine.telemetry.deviceInterfaces = 2;
  for (const bool decode : {true, false}) {
    Run(Driver::Current, {"W1", "V"});
    auto read = BlockInARead(decode);
    // The driver refuses the cancel: the stop fails, and the read stays blocked for the attempts
    // below.
    sim::Fail(Call::CancelDeviceRequests, {.times = 1});
    EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVFailure);
    // A stop that never finds the request gives up, and changes nothing.
    sim::Fail(Call::CancelDeviceRequests, {.error = sys::kErrorNotFound});
    EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVSuccess);
    sim::ClearFaults();
    EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVSuccess);
    // A cancelled read is a success without records, not a failure, so a caller tells a stop from
    // an error by the status.
    EXPECT_THAT(read.get(), FieldsAre(kULVSuccess, IsEmpty(), IsEmpty()));
    EXPECT_EQ(sim::OpenHandles(), 0u);

    // It stays stopped, and configured, until the next initialisation.
    EXPECT_THAT(Sample(decode), FieldsAre(kULVSuccess, IsEmpty(), IsEmpty()));
    // Two samplers on two interfaces would have meant more requests. The cancelled one remains the
    // only one: neither the rest of that read nor the read above asked the driver again.
    EXPECT_EQ(sim::RequestCount(kPeriodic), 1u);
    EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVFailure);
    EXPECT_EQ(Configure({"V"}), kULVSamplerInUse);
  }
}

TEST_F(HardwareSampler, AStopCatchesARequestThatHasNotYetReachedTheDriver) {
  Run(Driver::Current, {"V"});
  sim::Edit()->telemetry.holdPeriodicRequests = true;
  // Declared before `read`, so they outlive it: the future's destructor waits for the thread,
  // which uses both flags through the hook.
  std::atomic<bool> onItsWay = false;
  std::atomic<bool> mayArrive = false;
  // Catches the reading thread after it has set out for the driver but before its request can be
  // found there, the gap in which a cancel has nothing to hit.
  sim::OnCall(Call::ControlDevice, [&] {
    onItsWay = true;
    while (!mayArrive) std::this_thread::yield();
  });
  // Runs when the stop, having found no request, waits for the reader. It lets the request through
  // and returns once the driver holds it, so the next cancel finds it.
  sim::OnCall(Call::WaitForOtherThread, [&] {
    mayArrive = true;
    while (sim::BlockedRequests() == 0) std::this_thread::yield();
  });
  auto read = std::async(std::launch::async, [this] { return Sample(); });
  while (!onItsWay) std::this_thread::yield();
  EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVSuccess);

  // A request that was missed is now answered.
  mayArrive = true;
  // Lifting the hold keeps a failure from becoming a hang: a request that the stop missed returns
  // V, and the comparison below reports it.
  sim::Edit()->telemetry.holdPeriodicRequests = false;
  EXPECT_THAT(read.get(), FieldsAre(kULVSuccess, IsEmpty(), IsEmpty()));
  EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVFailure);
}

TEST_F(HardwareSampler, AReadThatEndsDuringAStopKeepsItsHandleUntilTheCancelIsOver) {
  Run(Driver::Current, {"V"});
  auto read = BlockInARead(false);
  // Runs inside the stop's cancel. It lets the request finish by itself and then expects the read
  // not to return within 50 ms, because closing the handle now would pull it away from the cancel
  // in progress.
  sim::OnCall(Call::CancelDeviceRequests, [&] {
    sim::Edit()->telemetry.holdPeriodicRequests = false;
    while (sim::BlockedRequests() != 0) std::this_thread::yield();
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  });
  EXPECT_EQ(m_Telemetry->StopULVSampling(), kULVSuccess);
  // The request was answered before the cancel took effect, so its words are delivered and not
  // thrown away.
  EXPECT_THAT(read.get().words, ElementsAre("V=70@20"));
  EXPECT_EQ(sim::StaleHandleUses(), 0u);
}

}  // namespace
