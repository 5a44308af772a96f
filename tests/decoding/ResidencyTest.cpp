#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif
#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#endif

#include "AllocationFaults.h"
#include "DebugTrace.h"
#include "ParserFixture.h"
#include "SystemClock.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;

constexpr const char* kFile = "LpmResidencyData.json";
constexpr const char* kOwner = "Owner";
constexpr int64_t kBootMilliseconds = sim::kBootWallClockSeconds * 1000;
constexpr uint64_t kCrystal = 38'400'000;
// The most that a save writes: 50 entries, each of a name of 255 bytes written as up to 6 bytes each (1,530 bytes) and
// 256 bytes around it (1,786 bytes an entry, 89,300 for 50), and 256 bytes around the document.
constexpr size_t kMostSaved = 89'556;

class Residency : public ParserFixture {
 protected:
  Residency() { m_Trace.Register(kOwner); }
  ~Residency() override {
    m_Parser.reset();
    m_Trace.Unregister();
  }

  // The owner registers again, so that the trace library reads this configuration.
  void TraceWith(const std::string& configuration) {
    m_Parser.reset();
    m_Trace.Unregister();
    m_Folder.Write("debug.conf", configuration);
    m_Trace.Register(kOwner);
  }

  // A new parser of the owner's, with each sample in a word and a sub-group of its own.
  void Start(const std::vector<std::string>& names, const std::string& type, const char* file = "decoder.xml") {
    m_Names = names;
    TestSamples samples;
    for (const std::string& name : names) samples.push_back({8 * samples.size(), name, name, type});
    samples.push_back({0x1000, "STRAPS", "XtalFreq", "txtal_strap"});
    StartOver();
    m_Parser = CreateAggregatorParser(&m_Trace);
    ASSERT_EQ(ParseXml(XmlDecoder(samples), file), kULVSuccess);
  }

  // The same file again, which starts the readings afresh from the residency file.
  ULVStatus ParseAgain() {
    return m_Parser->ParseXmlDecoderFile(PathToUtf8(m_Folder.Path() / "decoder.xml"), m_Tree, m_KeyBase, 0, 0);
  }

  // The value text of a reading that is taken after a wait. The strap names the 19.2 MHz crystal.
  std::string After(uint64_t milliseconds, const std::string& name, uint64_t counter) {
    sim::AdvanceClock(milliseconds);
    const uint64_t offset = 8 * (std::ranges::find(m_Names, name) - m_Names.begin());
    const Lines lines = Decode({{"0x" + FormatHex(offset), FormatHex(counter)}, {"0x1000", "1"}}, name);
    if (lines.size() != 1 || !lines[0].ends_with(" %")) return "no percentage";
    const size_t start = lines[0].find('=') + 1;
    return lines[0].substr(start, lines[0].size() - start - 2);
  }

  [[nodiscard]] std::map<std::string, int> StoredSlots() const {
    std::map<std::string, int> slots;
    const json document = json::parse(m_Folder.Read(kFile));
    for (const json& metric : document["LpmResidencyMetrics"]) slots[metric["MetricName"]] = metric["Index"];
    return slots;
  }

  static std::string Entry(const std::string& index, const std::string& name, const std::string& counter = "0",
                           int64_t milliseconds = kBootMilliseconds) {
    return R"({"Index": )" + index + R"(, "MetricName": ")" + name + R"(", "PrevCounterVal": )" + counter +
           R"(, "PrevTimeStamp": )" + std::to_string(milliseconds) + "},";
  }

  static int64_t NowInMilliseconds() { return sys::WallClock() / sys::kWallClockTicksPerMillisecond; }

  void Store(const std::string& entries) const {
    m_Folder.Write(kFile, R"({"LpmResidencyMetrics": [)" + entries + "0]}");
  }

  std::vector<std::string> m_Names;
  TraceModule m_Trace;
};

#ifdef __linux__
// From its first read on, a file grows faster than anyone reads it, until its reader closes it or it has grown by
// `most` bytes. The first read comes after any measurement of the file's size.
class Growing {
 public:
  Growing(const fs::path& path, size_t most) : m_Events(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (m_Events < 0 || inotify_add_watch(m_Events, path.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE) < 0) {
      throw std::system_error(errno, std::generic_category(), "inotify");
    }
    m_Thread = std::jthread([this, path, most](const std::stop_token& stop) { Grow(path, most, stop); });
  }
  Growing(const Growing&) = delete;
  Growing& operator=(const Growing&) = delete;
  ~Growing() {
    m_Thread.request_stop();
    m_Thread.join();
    close(m_Events);
  }

 private:
  static constexpr size_t kStepBytes = size_t{1} << 20;
  static constexpr int kPollMilliseconds = 20;

  // The events that have come, waiting for them at most so long.
  [[nodiscard]] uint32_t Events(int waitMilliseconds) const {
    pollfd ready = {.fd = m_Events, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, waitMilliseconds) <= 0) return 0;
    alignas(inotify_event) std::array<char, 4096> buffer;
    const ssize_t got = read(m_Events, buffer.data(), buffer.size());
    uint32_t events = 0;
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + at, sizeof(event));
      events |= event.mask;
      at += static_cast<ssize_t>(sizeof(event) + event.len);
    }
    return events;
  }

  void Grow(const fs::path& path, size_t most, const std::stop_token& stop) const {
    uint32_t seen = 0;
    while ((seen & IN_ACCESS) == 0) {
      if (stop.stop_requested()) return;
      seen |= Events(kPollMilliseconds);
    }
    std::ofstream file(path, std::ios::binary | std::ios::app);
    const std::string blanks(kStepBytes, ' ');
    for (size_t grown = 0; grown < most && (seen & IN_CLOSE_NOWRITE) == 0 && !stop.stop_requested();
         grown += blanks.size()) {
      file.write(blanks.data(), static_cast<std::streamsize>(blanks.size())).flush();
      seen |= Events(0);
    }
  }

  int m_Events;
  std::jthread m_Thread;
};

// All that this process has read, as the system counts it.
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  uint64_t bytes = 0;
  while (io >> name >> bytes) {
    if (name == "rchar:") return bytes;
  }
  throw std::runtime_error("the system does not count what a process reads");
}
#endif

TEST_F(Residency, PchIsTheShareOfTheTimeSinceTheLastReading) {
  Start({"A"}, "tpch_time_s");
  EXPECT_EQ(After(1000, "A", 500), "0.000000");
  EXPECT_EQ(After(1000, "A", 510), "0.030500");
  EXPECT_EQ(After(1000, "A", 510 + 32768), "99.942400");
  EXPECT_EQ(After(1000, "A", 80'000), "100.000000");
  EXPECT_EQ(After(0, "A", 0x7'FFFF'FFF0), "0.000000");
  EXPECT_EQ(After(100, "A", 16), "0.976000");  // 32 ticks, across the wrap of the low 32 bits
}

TEST_F(Residency, PchContinuesInTheNextParserThroughTheFile) {
  Start({"B", "A"}, "tpch_time_s");
  After(0, "B", 100);
  After(5, "A", 7);
  EXPECT_EQ(m_Folder.Read(kFile), R"({
    "LastUpdated": 17726007670050000,
    "LpmResidencyMetrics": [
        {
            "Index": 1,
            "MetricName": "A",
            "PrevCounterVal": 7,
            "PrevTimeStamp": 1772600767005
        },
        {
            "Index": 0,
            "MetricName": "B",
            "PrevCounterVal": 100,
            "PrevTimeStamp": 1772600767000
        }
    ]
})");

  Start({"New", "A"}, "tpch_time_s");
  EXPECT_EQ(After(2000, "New", 1), "0.000000");
  EXPECT_EQ(After(0, "A", 10'007), "15.250000");
  EXPECT_EQ(StoredSlots(), (std::map<std::string, int>{{"A", 1}, {"B", 0}, {"New", 2}}));
}

TEST_F(Residency, ThereAreFiftyPchSlots) {
  std::vector<std::string> names;
  for (int i = 0; i < 51; ++i) names.push_back("N" + std::to_string(i));
  Start(names, "tpch_time_s");
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(After(0, names[i], 1), "0.000000");
  const std::string saved = m_Folder.Read(kFile);
  EXPECT_EQ(After(1000, "N50", 1), "0");
  EXPECT_EQ(m_Folder.Read(kFile), saved);
  const std::map<std::string, int> slots = StoredSlots();
  ASSERT_EQ(slots.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(slots.at("N" + std::to_string(i)), i);
}

// New names go above the highest stored slot, and then into the free ones below it.
TEST_F(Residency, StoredEntriesTakeOnlyTheirOwnSlots) {
  Store(Entry("47", "High") + Entry("3", "Low"));
  std::vector<std::string> names;
  for (int i = 0; i < 49; ++i) names.push_back("N" + std::to_string(i));
  Start(names, "tpch_time_s");
  for (size_t i = 0; i < 48; ++i) EXPECT_EQ(After(0, names[i], 1), "0.000000");
  EXPECT_EQ(After(0, "N48", 1), "0");

  std::map<std::string, int> expected = {{"High", 47}, {"Low", 3}, {"N0", 48}, {"N1", 49}};
  int slot = 0;
  for (int i = 2; i < 48; ++i, ++slot) {
    if (slot == 3) ++slot;
    expected["N" + std::to_string(i)] = slot;
  }
  EXPECT_EQ(slot, 47);
  EXPECT_EQ(StoredSlots(), expected);
}

TEST_F(Residency, ASaveReplacesTheFileAndDoesNotWriteIntoIt) {
  Store(Entry("0", "A"));
  const std::string before = m_Folder.Read(kFile);
  fs::create_hard_link(m_Folder.Path() / kFile, m_Folder.Path() / "same file");
  Start({"A"}, "tpch_time_s");
  After(1000, "A", 10);
  EXPECT_EQ(m_Folder.Read("same file"), before);
  EXPECT_NE(m_Folder.Read(kFile), before);

  // A save that cannot succeed costs no value, and leaves no temporary file.
  fs::remove(m_Folder.Path() / kFile);
  m_Folder.Write(fs::path(kFile) / "in the way", "");
  EXPECT_EQ(After(1000, "A", 20), "0.030500");
  EXPECT_EQ(std::distance(fs::directory_iterator(m_Folder.Path()), {}), 3);
  sim::Fail(sim::Call::ExecutablePath);
  EXPECT_EQ(After(1000, "A", 30), "0.030500");
}

TEST_F(Residency, StoredEntriesThatFitNoSlotAreSkipped) {
  std::string entries = Entry("0", "A", "100") + R"({"Index": 0, "PrevCounterVal": 9},)";
  for (const char* index : {"50", "256", "-256", "4294967296", "1e300"}) entries += Entry(index, "Stray", "9");
  Store(entries + Entry("1", "B"));
  Start({"A"}, "tpch_time_s");
  EXPECT_EQ(After(1000, "A", 110), "0.030500");
  EXPECT_EQ(StoredSlots(), (std::map<std::string, int>{{"A", 0}, {"B", 1}}));
}

TEST_F(Residency, DamageEndsTheLoadAndKeepsWhatCameBefore) {
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  for (const std::string& counter : {std::string("\"9\""), std::string("1e300"), std::string("-1.5"), deep}) {
    Store(Entry("0", "A") + Entry("1", "Bad", counter) + Entry("2", "Late"));
    Start({"A"}, "tpch_time_s");
    After(0, "A", 1);
    EXPECT_EQ(StoredSlots(), (std::map<std::string, int>{{"A", 0}}));
  }
  for (const std::string& content : {std::string("{\"Lpm"), std::string(R"({"LpmResidencyMetrics": {}})"), deep}) {
    m_Folder.Write(kFile, content);
    Start({"A"}, "tpch_time_s");
    EXPECT_EQ(After(1000, "A", 10), "0.000000");
  }
}

// The records go through the owner's module.
TEST_F(Residency, FailedLoadsAndSavesAreTracedWithTheSystemsError) {
  TraceWith("Owner:TraceType<Er>");
  Store(Entry("0", "A", "100"));
  Start({"A"}, "tpch_time_s");
  const std::string decoder = PathToUtf8(m_Folder.Path() / "decoder.xml");

  // The decoder file opens, the residency file does not; the reading from the first load stays.
  sim::Fail(sim::Call::OpenFileForReading, {.error = sys::kErrorAccessDenied, .skip = 1, .times = 1});
  testing::internal::CaptureStdout();
  EXPECT_EQ(m_Parser->ParseXmlDecoderFile(decoder, m_Tree, m_KeyBase, 0, 0), kULVSuccess);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr(std::string(kFile) + " cannot be opened: error 5"));
  EXPECT_EQ(After(1000, "A", 110), "0.030500");

  constexpr sys::Error kSharingViolation = 32;
  sim::Fail(sim::Call::OpenFileForWriting, {.error = kSharingViolation, .times = 1});
  testing::internal::CaptureStdout();
  EXPECT_EQ(After(1000, "A", 120), "0.030500");
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr(".tmp cannot be written: error 32"));

  m_Folder.Write(kFile, "[");
  testing::internal::CaptureStdout();
  EXPECT_EQ(m_Parser->ParseXmlDecoderFile(decoder, m_Tree, m_KeyBase, 0, 0), kULVSuccess);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr(std::string(kFile) + " is damaged"));
}

// A larger file than the store ever writes is not read; the readings in memory go on.
TEST_F(Residency, AFileOfMoreThanAMebibyteIsNotRead) {
  constexpr size_t kLimit = size_t{1} << 20;
  const std::string decoder = PathToUtf8(m_Folder.Path() / "decoder.xml");
  const auto storePadded = [&](const std::string& counter, size_t size) {
    std::string content = R"({"LpmResidencyMetrics": [)" + Entry("0", "A", counter) + "0]}";
    content.resize(size, ' ');
    m_Folder.Write(kFile, content);
  };
  Start({"A"}, "tpch_time_s");
  After(0, "A", 100);

  storePadded("5000", kLimit + 1);
  EXPECT_EQ(m_Parser->ParseXmlDecoderFile(decoder, m_Tree, m_KeyBase, 0, 0), kULVSuccess);
  EXPECT_EQ(After(1000, "A", 110), "0.030500");  // from 100 a second ago, not from 5000 nor from nothing
  EXPECT_EQ(StoredSlots(), (std::map<std::string, int>{{"A", 0}}));

  storePadded("200", kLimit);  // read, from the boot: 10 ticks in two seconds
  EXPECT_EQ(m_Parser->ParseXmlDecoderFile(decoder, m_Tree, m_KeyBase, 0, 0), kULVSuccess);
  EXPECT_EQ(After(1000, "A", 210), "0.015250");
}

#ifdef __linux__
// Neither the file nor a stale temporary file is read further than any file of the store may reach, however fast it
// grows. What has been read counts only if the file ended there.
TEST_F(Residency, AFileThatGrowsWhileItIsReadIsReadNoFurtherThanItsBound) {
  constexpr size_t kLimit = size_t{1} << 20;
  constexpr size_t kGrowth = 32 * kLimit;
  const auto padded = [](std::string content) {
    content.resize(kLimit, ' ');
    return content;
  };
  Start({"A"}, "tpch_time_s");
  After(0, "A", 100);

  m_Folder.Write(kFile, padded(R"({"LpmResidencyMetrics": [)" + Entry("0", "A", "5000") + "0]}"));
  uint64_t before = BytesRead();
  {
    const Growing growing(m_Folder.Path() / kFile, kGrowth);
    ASSERT_EQ(ParseAgain(), kULVSuccess);
  }
  EXPECT_LT(BytesRead() - before, 2 * kLimit);
  // From 100 a second ago, or from 5000 at the boot.
  EXPECT_THAT(After(1000, "A", 110), testing::AnyOf("0.030500", "100.000000"));

  // A stale temporary file well below the most that a save writes, which grows by blanks once it has been opened and
  // measured, as its first bytes are read: read whole, it would still be a document of the store. The read goes on
  // into what came, up to the bound and a byte, and no further.
  const fs::path stale =
      m_Folder.Write(std::string(kFile) + ".0123456789abcdef.tmp", R"({"LastUpdated": 1, "LpmResidencyMetrics": []})");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  bool grown = false;
  sim::OnFirstRead([&] {
    grown = true;
    std::ofstream(stale, std::ios::binary | std::ios::app) << std::string(kLimit, ' ');
  });
  before = BytesRead();
  EXPECT_EQ(After(60'000, "A", 120), "0.000508");  // at the next search of the folder
  sim::OnFirstRead({});
  EXPECT_TRUE(grown);
  const uint64_t read = BytesRead() - before;
  EXPECT_GT(read, kMostSaved);
  EXPECT_LT(read, 2 * kMostSaved);
  EXPECT_TRUE(fs::exists(stale));
}
#endif

// A host that dies during a save leaves its temporary file behind. What the store did not write stays, whatever its
// name: under Wine a link of the host's system looks like the file that it points to, which only its content tells
// apart.
TEST_F(Residency, StaleTemporaryFilesOfTheStoreAreRemovedAtTheNextSave) {
  const std::string document = R"({"LastUpdated": 1, "LpmResidencyMetrics": []})";
  const auto now = fs::file_time_type::clock::now();
  const auto make = [&](const std::string& name, std::chrono::seconds age, const std::string& content) {
    fs::last_write_time(m_Folder.Write(name, content), now - age);
    return m_Folder.Path() / name;
  };
  const std::string temporary = std::string(kFile) + ".";
  const fs::path stale = make(temporary + "0123456789abcdef.tmp", std::chrono::seconds(120), document);
  const fs::path young = make(temporary + "fedcba9876543210.tmp", std::chrono::seconds(0), document);
  std::vector<fs::path> foreign;
  for (const char* name :
       {"1a2b", "bad", "0", "2024", "ABCDEF0123456789", "0123456789abcde", "0123456789abcdef0", "0123456789abcdeg"}) {
    foreign.push_back(make(temporary + name + ".tmp", std::chrono::seconds(120), document));
  }
  foreign.push_back(make("Other.json.0123456789abcdef.tmp", std::chrono::seconds(120), document));
  for (const std::string& content : {std::string("the host's own data"), document + ",", std::string("{}"),
                                     std::string(R"({"LastUpdated": 1, "LpmResidencyMetrics": [], "More": 0})")}) {
    foreign.push_back(make(temporary + "00000000000000" + FormatHex(0xA0 + foreign.size()) + ".tmp",
                           std::chrono::seconds(120), content));
  }
  // Where links can be made, one is left alone, and so is what it points to.
  const fs::path target = make("target.json", std::chrono::seconds(120), document);
  const fs::path link = m_Folder.Path() / (temporary + "00000000000000ee.tmp");
  std::error_code noLinks;
  fs::create_symlink(target, link, noLinks);

  Start({"A"}, "tpch_time_s");
  EXPECT_EQ(After(0, "A", 1), "0.000000");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(young));
  for (const fs::path& kept : foreign) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::exists(target));
  if (!noLinks) {
    EXPECT_TRUE(fs::is_symlink(link));
  }

  // The folder is searched again only a minute later.
  const fs::path later = make(temporary + "00000000005e6f00.tmp", std::chrono::seconds(120), document);
  After(59'000, "A", 2);
  EXPECT_TRUE(fs::exists(later));
  After(1000, "A", 3);
  EXPECT_FALSE(fs::exists(later));
  EXPECT_TRUE(fs::exists(young));
}

// A folder may hold many of them, and the folder is searched every minute.
TEST_F(Residency, ATemporaryFileOfSomethingElseIsReadAgainOnlyOnceItHasChanged) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  const auto make = [&](int number, const std::string& content) {
    const fs::path path =
        m_Folder.Write(std::string(kFile) + ".000000000000000" + std::to_string(number) + ".tmp", content);
    fs::last_write_time(path, old);
    return path;
  };
  const std::string foreign = "the host's own data";
  std::vector<fs::path> files;
  for (int number = 0; number < 4; ++number) files.push_back(make(number, foreign));
  Start({"A"}, "tpch_time_s");
  const auto readsOfASearch = [&] {
    const size_t before = sim::CallCount(sim::Call::OpenFileForReading);
    After(60'000, "A", 1);
    return sim::CallCount(sim::Call::OpenFileForReading) - before;
  };

  // One that could not be opened was not read.
  sim::Fail(sim::Call::OpenFileForReading, {.times = 1});
  EXPECT_EQ(readsOfASearch(), 4u);
  EXPECT_EQ(readsOfASearch(), 1u);
  EXPECT_EQ(readsOfASearch(), 0u);

  make(0, foreign + ".");
  fs::last_write_time(files[1], old - std::chrono::seconds(1));
  fs::remove(files[2]);
  EXPECT_EQ(readsOfASearch(), 2u);
  make(2, foreign);  // as it was, but it was forgotten when it went
  make(3, R"({"LastUpdated": 1, "LpmResidencyMetrics": []})");
  EXPECT_EQ(readsOfASearch(), 2u);
  EXPECT_FALSE(fs::exists(files[3]));
  EXPECT_EQ(readsOfASearch(), 0u);
  for (int number = 0; number < 3; ++number) EXPECT_TRUE(fs::exists(files[number]));

  // Larger than any save writes: it is not even read.
  make(5, std::string(kMostSaved + 1, ' '));
  EXPECT_EQ(readsOfASearch(), 0u);
  make(6, std::string(kMostSaved, ' '));
  EXPECT_EQ(readsOfASearch(), 1u);
}

// A folder may hold thousands of them, and a search comes every minute: it lists the folder once and asks the system
// nothing more of a file that it knows, nor of one that cannot be the store's. Only a file that it does not know yet is
// opened.
TEST_F(Residency, ASearchAmongManyTemporaryFilesCostsOneListing) {
  // Of each kind that came, by its number, how many.
  using Calls = std::map<int, size_t>;
  const auto kind = [](sim::Call call) { return static_cast<int>(call); };
  const auto callsOfASearch = [this] {
    std::vector<size_t> before;
    for (size_t index = 0; index < static_cast<size_t>(sim::Call::Count); ++index) {
      before.push_back(sim::CallCount(static_cast<sim::Call>(index)));
    }
    After(60'000, "A", 1);
    Calls calls;
    for (size_t index = 0; index < before.size(); ++index) {
      const size_t count = sim::CallCount(static_cast<sim::Call>(index)) - before[index];
      if (count != 0) calls[static_cast<int>(index)] = count;
    }
    return calls;
  };
  const auto temporary = [](size_t number) {
    std::array<char, 17> digits;
    std::snprintf(digits.data(), digits.size(), "%016llx", static_cast<unsigned long long>(number));
    return std::string(kFile) + "." + digits.data() + ".tmp";
  };
  Start({"A"}, "tpch_time_s");
  const Calls alone = callsOfASearch();
  EXPECT_EQ(alone.at(kind(sim::Call::ListDirectory)), 1u);
  EXPECT_FALSE(alone.contains(kind(sim::Call::OpenFileForReading)));

  constexpr size_t kForeign = 1000;
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (size_t number = 0; number < kForeign; ++number) {
    fs::last_write_time(m_Folder.Write(temporary(number), "the host's own data"), old);
  }
  // Of the temporaries' form, but written within the minute (for as long as the test may take), larger than any save
  // writes, a folder, and where links can be made, a link to a document of the store.
  const std::string document = R"({"LastUpdated": 1, "LpmResidencyMetrics": []})";
  fs::last_write_time(m_Folder.Write(temporary(kForeign), document), old + std::chrono::hours(1));
  fs::last_write_time(m_Folder.Write(temporary(kForeign + 1), std::string(kMostSaved + 1, ' ')), old);
  fs::create_directory(m_Folder.Path() / temporary(kForeign + 2));
  const fs::path target = m_Folder.Write("target.json", document);
  fs::last_write_time(target, old);
  std::error_code noLinks;
  fs::create_symlink(target, m_Folder.Path() / temporary(kForeign + 3), noLinks);

  Calls first = alone;
  first[kind(sim::Call::OpenFileForReading)] = kForeign;
  EXPECT_EQ(callsOfASearch(), first);
  EXPECT_EQ(callsOfASearch(), alone);
  EXPECT_EQ(callsOfASearch(), alone);
  EXPECT_TRUE(fs::exists(m_Folder.Path() / temporary(kForeign)));
  EXPECT_TRUE(fs::exists(target));
}

// Otherwise two names would share one reading, each computed against the other's. The file's first name for a slot
// wins, and a slot that this parser has given a name keeps it.
TEST_F(Residency, ASlotKeepsItsFirstName) {
  Store(Entry("0", "A", "100") + Entry("0", "B", "5000") + Entry("1", "A", "7") + Entry("2", "C", "300"));
  Start({"A", "B", "C"}, "tpch_time_s");
  EXPECT_EQ(After(1000, "A", 110), "0.030500");
  EXPECT_EQ(After(0, "B", 5010), "0.000000");
  EXPECT_EQ(After(0, "C", 310), "0.030500");
  EXPECT_EQ(StoredSlots(), (std::map<std::string, int>{{"A", 0}, {"B", 3}, {"C", 2}}));

  // Another process of the folder has saved a name of its own into A's slot.
  Store(Entry("0", "Other", "900") + Entry("3", "B", "5010", NowInMilliseconds()));
  ASSERT_EQ(ParseAgain(), kULVSuccess);
  EXPECT_EQ(After(0, "A", 120), "0.000000");
  EXPECT_EQ(After(1000, "B", 5020), "0.030500");
  EXPECT_EQ(StoredSlots(), (std::map<std::string, int>{{"A", 0}, {"B", 3}}));
}

// A name of this parser's goes where the file puts it, with the file's reading, and the slot that it leaves has no
// name: a new one takes it once no slot above the highest in use is left.
TEST_F(Residency, ANameTakesTheFreeSlotThatTheFileGivesIt) {
  Start({"A", "New"}, "tpch_time_s");
  EXPECT_EQ(After(0, "A", 100), "0.000000");
  EXPECT_EQ(StoredSlots(), (std::map<std::string, int>{{"A", 0}}));
  Store(Entry("49", "A", "200", NowInMilliseconds()));
  ASSERT_EQ(ParseAgain(), kULVSuccess);
  EXPECT_EQ(After(1000, "A", 210), "0.030500");  // 10 ticks since the file's reading, not 110 since this parser's
  EXPECT_EQ(After(0, "New", 1), "0.000000");
  EXPECT_EQ(StoredSlots(), (std::map<std::string, int>{{"A", 49}, {"New", 0}}));

  // The entries are taken in order: the slot that A leaves goes to a later entry, but not to an earlier one.
  for (const bool leavesFirst : {true, false}) {
    SCOPED_TRACE(leavesFirst);
    fs::remove(m_Folder.Path() / kFile);
    Start({"A"}, "tpch_time_s");
    After(0, "A", 100);
    const std::string leave = Entry("49", "A", "200", NowInMilliseconds());
    const std::string take = Entry("0", "B", "300", NowInMilliseconds());
    Store(leavesFirst ? leave + take : take + leave);
    ASSERT_EQ(ParseAgain(), kULVSuccess);
    EXPECT_EQ(After(1000, "A", 210), "0.030500");
    using Slots = std::map<std::string, int>;
    EXPECT_EQ(StoredSlots(), (leavesFirst ? Slots{{"A", 49}, {"B", 0}} : Slots{{"A", 49}}));
  }
}

// Every save must stay small enough for the next process to read it.
TEST_F(Residency, NamesAreBoundedSoThatEverySaveCanBeReadAgain) {
  std::string entries;
  for (int i = 0; i < 1000; ++i) entries += Entry(std::to_string(i % 50), "M" + std::to_string(i), "1");
  Store(entries);
  Start({"M7"}, "tpch_time_s");
  EXPECT_EQ(After(1000, "M7", 11), "0.030500");
  std::map<std::string, int> expected;
  for (int i = 0; i < 50; ++i) expected["M" + std::to_string(i)] = i;
  EXPECT_EQ(StoredSlots(), expected);

  constexpr size_t kLongestName = 255;  // as much as a decoded record holds
  const std::string longest(kLongestName, 'L');
  const std::string tooLong = longest + "L";
  const std::string huge(600'000, 'H');
  Store(Entry("0", huge) + Entry("2", longest) + Entry("3", tooLong) + Entry("4", "A", "0", NowInMilliseconds()));
  const std::string kept(kLongestName, 'K');
  Start({"A", tooLong, kept}, "tpch_time_s");
  EXPECT_EQ(After(1000, "A", 10), "0.030500");
  EXPECT_EQ(After(0, tooLong, 10), "0");
  EXPECT_EQ(After(0, kept, 10), "0.000000");
  EXPECT_EQ(StoredSlots(), (std::map<std::string, int>{{"A", 4}, {longest, 2}, {kept, 5}}));
  EXPECT_LT(m_Folder.Read(kFile).size(), 4096u);
}

// Only a file that is not there counts as missing. Any other failure leaves the readings alone, and is traced.
TEST_F(Residency, AFileThatCannotBeExaminedIsNoMissingFile) {
  TraceWith("Owner:TraceType<Er>");
  Start({"A"}, "tpch_time_s");
  After(0, "A", 100);
  sim::Edit()->executable = m_Folder.Path() / std::string(300, 'n') / "host.exe";  // a name that is too long
  testing::internal::CaptureStdout();
  ASSERT_EQ(ParseAgain(), kULVSuccess);
  EXPECT_EQ(After(1000, "A", 110), "0.030500");
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("The residency file cannot be examined, error "));
}

#ifndef _WIN32
// The limit of a file's size makes a write stop short, with EFBIG.
TEST_F(Residency, AShortWriteIsTracedWithItsErrorNumber) {
  TraceWith("Owner:TraceType<Er>");
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("Counter" + std::to_string(i));
  Start(names, "tpch_time_s");
  for (size_t i = 0; i + 1 < names.size(); ++i) After(0, names[i], 1);
  const std::string saved = m_Folder.Read(kFile);
  ASSERT_GT(saved.size(), 2048u);

  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit before = limit;
  limit.rlim_cur = 2048;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  testing::internal::CaptureStdout();
  const std::string value = After(0, names.back(), 1);
  const std::string traced = testing::internal::GetCapturedStdout();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);

  EXPECT_EQ(value, "0.000000");
  EXPECT_THAT(traced, HasSubstr(".tmp could not be written whole: errno 27, "));
  EXPECT_EQ(m_Folder.Read(kFile), saved);
  EXPECT_EQ(std::distance(fs::directory_iterator(m_Folder.Path()), {}), 3);  // the decoder file and debug.conf
}
#endif

// When memory runs out, the store is left as it was, never half-way to the file's state: a new name must not find a
// slot that has a stored reading but no name. Nor may a save that lists the folder end the process.
TEST_F(Residency, RunningOutOfMemoryLeavesTheStoreWhole) {
  for (size_t skip = 0;; ++skip) {
    SCOPED_TRACE(skip);
    fs::remove(m_Folder.Path() / kFile);
    Start({"A", "New"}, "tpch_time_s");
    Store(Entry("0", "A", "100", NowInMilliseconds()));
    FailAllocations({.skip = skip});
    ULVStatus status = kULVNoMemory;
    try {
      status = ParseAgain();
    } catch (const std::bad_alloc&) {
    }
    const bool failed = FailedAllocations() != 0;
    ClearAllocationFaults();
    EXPECT_EQ(After(1000, "New", 1), "0.000000");
    EXPECT_THAT(After(0, "A", 110), testing::AnyOf("0.000000", "0.030500"));
    if (!failed) {
      EXPECT_EQ(status, kULVSuccess);
      break;
    }
  }

  const std::string stale = std::string(kFile) + ".0123456789abcdef.tmp";
  for (size_t skip = 0;; ++skip) {
    SCOPED_TRACE(skip);
    fs::remove(m_Folder.Path() / kFile);
    Start({"A"}, "tpch_time_s");
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    fs::last_write_time(m_Folder.Write(stale, R"({"LastUpdated": 1, "LpmResidencyMetrics": []})"), old);
    FailAllocations({.skip = skip});
    std::string value = "no value";
    try {
      value = After(0, "A", 1);
    } catch (const std::bad_alloc&) {
    }
    const bool failed = FailedAllocations() != 0;
    ClearAllocationFaults();
    m_Parser->CopyDecodedRecords({});  // what a failed copy left
    EXPECT_THAT(value, testing::AnyOf("no value", "no percentage", "0.000000"));
    EXPECT_THAT(After(1000, "A", 11), testing::AnyOf("0.000000", "0.030500"));
    EXPECT_EQ(StoredSlots(), (std::map<std::string, int>{{"A", 0}}));
    if (!failed) {
      EXPECT_EQ(value, "0.000000");
      EXPECT_FALSE(fs::exists(m_Folder.Path() / stale));
      break;
    }
  }
}

// The store writes its records through its owner's module, and registers none of its own: while parsers live, the
// trace library still reads its configuration when the next module is the first to register.
TEST_F(Residency, TheStoreTracesOnlyThroughItsOwner) {
  TraceWith("Owner:TraceType<Er>");
  m_Folder.Write(kFile, "[");
  testing::internal::CaptureStdout();
  Start({"A"}, "tpch_time_s");
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(std::string(kFile) + " is damaged"));

  const auto other = CreateAggregatorParser();
  m_Trace.Unregister();
  TraceModule next;
  const size_t reads = sim::CallCount(sim::Call::ExecutablePath);
  next.Register("Next");
  EXPECT_GT(sim::CallCount(sim::Call::ExecutablePath), reads);
  next.Unregister();
}

TEST_F(Residency, LpmCountsFromTheParse) {
  const std::string name = "Cluster1C6Residency";
  sim::AdvanceClock(60'000);
  Start({name}, "tspare");
  EXPECT_EQ(After(10'000, name, kCrystal), "10.000000");
  EXPECT_EQ(After(999, name, 2 * kCrystal), "0.000000");  // within the same second
  EXPECT_EQ(After(1, name, 3 * kCrystal), "100.000000");
  EXPECT_EQ(After(1000, name, 0 - kCrystal / 2 / 4096 * 4096), "0");  // too much, but the reading is kept
  EXPECT_EQ(After(4000, name, kCrystal - kCrystal / 2 / 4096 * 4096), "25.000000");
  EXPECT_FALSE(fs::exists(m_Folder.Path() / kFile));

  Start({name}, "tspare", "kvd.xml");
  EXPECT_EQ(After(10'000, name, kCrystal), "20.000000");
  sim::AdvanceClock(10'000);
  EXPECT_THAT(Decode({{"0x0", FormatHex(2 * kCrystal)}}), testing::ElementsAre(testing::EndsWith("=0.000000 %")));
}

// Such a file is tried again before every read, so it must not restart the measurements each time.
TEST_F(Residency, AFileThatCannotBeOpenedLeavesTheReadingsAlone) {
  const std::string lpm = "Cluster1C6Residency";
  Start({lpm, "Pch"}, "tpch_time_s");
  EXPECT_EQ(After(10'000, lpm, kCrystal), "10.000000");
  EXPECT_EQ(After(0, "Pch", 100), "0.000000");
  sim::Fail(sim::Call::ExecutablePath);  // so that the PCH reading cannot come back from the file either
  sim::AdvanceClock(10'000);
  for (const fs::path& unopenable : {m_Folder.Path() / "missing.xml", m_Folder.Path()}) {
    EXPECT_EQ(m_Parser->ParseXmlDecoderFile(PathToUtf8(unopenable), m_Tree, m_KeyBase, 0, 0), kULVDecoderFileNotFound);
  }
  EXPECT_EQ(After(0, lpm, 2 * kCrystal), "10.000000");
  EXPECT_EQ(After(0, "Pch", 100 + 32'768), "9.994240");
}

TEST_F(Residency, TheFirstLpmSlotComputesAndStrangersLeaveItAlone) {
  Start({"PackageCstateC2Residency", "Stranger"}, "txtal_time_residency_percent_QZN");
  EXPECT_EQ(After(2000, "Stranger", kCrystal / 2), "0.000000");
  // Two seconds at 38.4 MHz in the four since the parse. Had the stranger moved slot 0, it would be 1.5 in two.
  EXPECT_EQ(After(2000, "PackageCstateC2Residency", 2 * kCrystal), "50.000000");

  ParseXml(XmlDecoder({{0x500, "G", "Stranger", "tspare"}}));
  EXPECT_EQ(m_Tree.at("0x500").at("Stranger").datatype, "txtal_time_residency_percent_QZN");
}

}  // namespace
