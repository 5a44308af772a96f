// Every system call of a whole life cycle fails once, teardown included, with one error code after another; and,
// in the sanitizers' builds, one allocation of the calling thread after another.
//
// A clean life is counted first; the sweep then fails each of its calls in turn. Whatever runs on other threads (the
// power-event window, a sampling worker) runs while the test's thread waits for it, so the count is the same in every
// life and the sweep reaches the last call of the teardown.

#include <fstream>
#include <span>
#include <sstream>

#include "AllocationFaults.h"
#include "OvrExceptions.h"
#include "ProviderFixture.h"
#include "SystemClock.h"
#include "TempFolder.h"

#ifdef TORVIK_SANITIZER_HEAP
#include <execinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <string_view>

extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* format, char* out, size_t size);
#endif

namespace {

// The sweep of each life is dealt out over this many tests, which run side by side.
constexpr size_t kHands = 6;
constexpr int kPStateMhz = 1800;

// The codes that the sweep's faults carry: file not found, access denied, general failure, buffer too small, operation
// aborted, element not found. Only some calls tell them apart, so each call index fails with one code, and the codes
// go round so that neighbouring calls (often of one kind, in one loop) and each hand's successive calls all differ.
constexpr sys::Error kErrors[] = {sys::kErrorFileNotFound,       sys::kErrorAccessDenied,     sys::kErrorGeneralFailure,
                                  sys::kErrorInsufficientBuffer, sys::kErrorOperationAborted, sys::kErrorNotFound};

sys::Error ErrorFor(size_t call) { return kErrors[(call / kHands + call % kHands) % std::size(kErrors)]; }

// No interval of the sampling worker passes within a life: it samples once, at the start.
constexpr const char* kOnceAMinute = R"({"body": {"TriggerSampling": {"SamplingInterval": 60000}}})";

constexpr const char16_t* kLegacySection = u"Global\\JHRXABSTRACTIONAPISharedMemory";
constexpr const char16_t* kLegacyService = u"CorvaneJHRX";

// Who else uses the legacy driver. Without another user the module neither counts itself nor touches the service; it
// counts itself beside one; and when that one leaves first, the module is the last user, which stops and deletes the
// service.
enum class OtherUser { None, Stays, Leaves };

// One life cycle of the sweep.
struct Life {
  const char* name;
  const char* machine;
  OtherUser otherUser;
  bool sampling;  // the host watches "Core" of the performance provider while the life begins
};

// The lives on the legacy driver come last, from the third on.
constexpr Life kLives[] = {
    {"CurrentDriver", "umy", OtherUser::None, false},       {"CurrentDriverSampled", "umy", OtherUser::None, true},
    {"LegacyDriverShared", "kvd", OtherUser::Stays, false}, {"LegacyDriverLastUser", "kvd", OtherUser::Leaves, false},
    {"LegacyDriverAlone", "kvd", OtherUser::None, true},
};

// Only the sanitizers' heaps can be measured.
size_t HeapInUse() {
#ifdef TORVIK_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

// The calls that FailAnyCall counts, that is all but the two waits.
size_t CountedCalls() {
  size_t count = 0;
  for (size_t kind = 0; kind < static_cast<size_t>(sim::Call::Count); ++kind) {
    const auto call = static_cast<sim::Call>(kind);
    if (call != sim::Call::Sleep && call != sim::Call::WaitForOtherThread) count += sim::CallCount(call);
  }
  return count;
}

// A fault may take values away, or put the P-state in a measurement's place. It may not make one up.
void ExpectNothingWrong(const Json& document, const Json& full) {
  const Json truth = full.flatten();
  const Json values = document.flatten();
  for (const auto& [path, value] : values.items()) {
    const bool isFallback = path.ends_with("/Frequency") && value == kPStateMhz;
    EXPECT_TRUE(value.is_null() || isFallback || value == truth.value(path, Json())) << path << " = " << value;
  }
}

void ExpectWhole(const Json& document, const Json& full) { EXPECT_EQ(document, full); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

// The shipped decoder of the current driver's machine, with a PCH residency that lands in no field: its reading is
// kept in the residency file beside the executable, which every read of the region therefore writes.
std::string DecoderWithResidency(const sim::Machine& machine) {
  std::string decoder = ReadFile(machine.telemetry.installPath / "Dependencies" / "0x5a70_umy.xml");
  const std::string residency =
      R"(<sample sampleID="PchSlp_0" name="PchSlp_0" datatypeIDREF="tpch_time_s">)"
      R"(<sampleSubGroup>IA_SCALABILITY_CORE0_3</sampleSubGroup><lsb>9</lsb><msb>15</msb><size>7</size></sample>)";
  const std::string before = R"(<sample sampleID="Core0_Scalability")";
  const size_t at = decoder.find(before);
  if (at != std::string::npos) decoder.insert(at, residency + "\n    ");
  return decoder;
}

void PrintTo(const Life& life, std::ostream* out) { *out << life.name; }

class LifeCycles : public ProviderFixture {
 protected:
  explicit LifeCycles(const Life& life) : m_Life(life), m_Machine(Shipped(life.machine)) {
    // Tracing of every module to a log file, so that the faults' traces are written too.
    m_Folder.Write("debug.conf", "Global:TraceType<ErWaIn>\nGlobal:OutputType<Fi>\nGlobal:FileName<" +
                                     (m_Folder.Path() / "trace.log").string() + ">\n");
    m_Folder.Write("LpmResidencyData.json", R"({"LpmResidencyMetrics": [{"MetricName": "PchSlp_0", "Index": 0,
        "PrevTimeStamp": 4000, "PrevCounterVal": 7}], "LastUpdated": 1772600000})");
    m_Machine.executable = m_Folder.Path() / "host.exe";
    if (m_Life.machine == std::string("umy")) {
      m_Folder.Write("driver/Dependencies/0x5a70_umy.xml", DecoderWithResidency(m_Machine));
      m_Machine.telemetry.installPath = m_Folder.Path() / "driver";
    }
  }

  // A data request validates its document against the schema, and throws when that fails. The providers'
  // destruction and the release of the shared state belong to the life.
  template <class Check>
  void LiveOnce(Check check) {
    {
      FakeFramework host;
      const Provider info = Make<Ovr::kCPUPerformanceInfo>(&host);
      const Provider performance = Make<Ovr::kCPUPerformance>(&host);
      if (m_Sampling) Sample(host, performance, check);
      for (const bool resumed : {false, true}) {
        if (resumed) Resume();
        check(Get(info), m_Info);
        check(Get(performance), m_Performance);
        if (m_Life.otherUser == OtherUser::Leaves && !resumed) OtherUserLeaves();
      }
    }
    TearDownPlatform();
  }

  // The worker's first sample is the performance provider's first refresh. The test waits for it, so that no other
  // thread makes calls while this one does.
  template <class Check>
  void Sample(FakeFramework& host, const Provider& performance, Check check) {
    performance->RegisterEvent("Core", nullptr, nullptr, kOnceAMinute);
    EXPECT_TRUE(host.WaitForSamples(1));
    performance->UnregisterEvent("Core");
    const std::vector<std::string> samples = host.Samples();
    EXPECT_EQ(samples.size(), 1U);
    for (const std::string& sample : samples) {
      check(Json{{"Core", Json::parse(sample).at("Core").at("CurrentValue")}},
            Json{{"Core", m_Performance.at("Core")}});
    }
  }

  void Begin() {
    Boot(m_Machine);
    if (m_Life.otherUser != OtherUser::None) sim::SetSharedCount(kLegacySection, 1);
  }

  static void OtherUserLeaves() {
    const std::optional<uint32_t> count = sim::SharedCount(kLegacySection);
    if (count && *count > 0) sim::SetSharedCount(kLegacySection, *count - 1);
  }

  // Between two lives on one machine: the other user stays, or comes back and installs the service again.
  void BetweenLives() const {
    if (m_Life.otherUser == OtherUser::Stays) {
      EXPECT_EQ(sim::SharedCount(kLegacySection), 1U);
    }
    if (m_Life.otherUser != OtherUser::Leaves) return;
    EXPECT_THAT(sim::SharedCount(kLegacySection), testing::AnyOf(std::nullopt, 0U));
    sim::SetSharedCount(kLegacySection, 1);
    sim::Edit()->services.insert_or_assign(kLegacyService, sim::Service{.state = sys::ServiceState::Running});
  }

  // The calls of a clean life, from where the sweep's fault is set.
  size_t CountCleanLife() {
    Begin();
    const size_t before = CountedCalls();
    LiveOnce(ExpectWhole);
    const size_t count = CountedCalls() - before;
    sim::Boot({});
    return count;
  }

  void SurviveFaultAt(size_t call, sys::Error error) {
    Begin();
    sim::FailAnyCall(call, error);
    LiveOnce(ExpectNothingWrong);
    const auto failed = sim::FailedCall();
    sim::ClearFaults();
    BetweenLives();
    LiveOnce(ExpectWhole);
    EXPECT_TRUE(failed.has_value()) << "the life had fewer calls";
    EXPECT_FALSE(HasFailure()) << "call " << call << ", of kind " << static_cast<int>(failed.value_or(sim::Call::Count))
                               << ", error " << error;
    sim::Boot({});
  }

  const Life m_Life;
  bool m_Sampling = m_Life.sampling;
  TempFolder m_Folder;
  sim::Machine m_Machine;
  const Json m_Info = ExpectedInfo(m_Life.machine);
  const Json m_Performance = ExpectedPerformance(m_Life.machine);
};

class FaultSweep : public LifeCycles, public testing::WithParamInterface<std::tuple<Life, size_t>> {
 protected:
  FaultSweep() : LifeCycles(std::get<0>(GetParam())) {}

  const size_t m_Hand = std::get<1>(GetParam());
};

class CleanLife : public LifeCycles, public testing::WithParamInterface<Life> {
 protected:
  CleanLife() : LifeCycles(GetParam()) {}
};

// The lives on the legacy driver.
class LegacyLife : public CleanLife {};

// The sweep's faults reach a process's first life only once it has begun, so the calls of what the process measures
// once, at its first start, fail here instead: every call of one kind, all through the first life.
class FirstLife : public LifeCycles,
                  public testing::WithParamInterface<std::tuple<Life, std::pair<sim::Call, const char*>>> {
 protected:
  FirstLife() : LifeCycles(std::get<0>(GetParam())) {}
};

TEST_P(FaultSweep, NothingIsWrongOrLeftAndTheNextLifeIsWhole) {
  // What the process keeps for good is allocated in its first life cycle, which also makes a few calls of a
  // measurement that is taken once per process. That includes what the XML library keeps for each thread that parses,
  // and a fault can move the first parse from the sampling worker to this thread.
  m_Sampling = false;
  CountCleanLife();
  m_Sampling = m_Life.sampling;
  const size_t calls = CountCleanLife();
  RecordProperty("calls", std::to_string(calls));
  const size_t heap = HeapInUse();
  for (size_t call = m_Hand; call < calls && !HasFailure(); call += kHands) {
    SurviveFaultAt(call, ErrorFor(call));
    ASSERT_EQ(HeapInUse(), heap) << "call " << call;
  }
  EXPECT_EQ(CountCleanLife(), calls) << "the clean lives differ";
}

// A life reads its decoder files and the trace configuration, and on the current driver reads and writes the
// residency file, all through the system seam, so that the sweep's faults reach them.
TEST_P(CleanLife, UsesItsFilesThroughTheSeam) {
  const std::filesystem::path residencyFile = m_Folder.Path() / "LpmResidencyData.json";
  const std::filesystem::path traceLog = m_Folder.Path() / "trace.log";
  const std::string stored = ReadFile(residencyFile);
  Begin();
  const int64_t start = sys::WallClock();
  LiveOnce(ExpectWhole);
  const int64_t end = sys::WallClock();
  sim::Boot({});
  EXPECT_NE(ReadFile(traceLog), "");
  const std::string saved = ReadFile(residencyFile);
  if (m_Life.machine == std::string("umy")) {
    // Saved in this life: stamped with its wall clock, in units of 100 ns and, for the reading, of milliseconds.
    const Json document = Json::parse(saved);
    EXPECT_THAT(document.at("LastUpdated").get<int64_t>(), testing::AllOf(testing::Ge(start), testing::Le(end)));
    const Json& reading = document.at("LpmResidencyMetrics").at(0);
    EXPECT_EQ(reading.at("MetricName"), "PchSlp_0");
    EXPECT_THAT(reading.at("PrevTimeStamp").get<int64_t>(),
                testing::AllOf(testing::Ge(start / sys::kWallClockTicksPerMillisecond),
                               testing::Le(end / sys::kWallClockTicksPerMillisecond)));
  } else {
    EXPECT_EQ(saved, stored);
  }

  // When the seam opens no file for writing, the life is whole all the same, the residency file stays as it was and
  // the failed save is traced with the system's error number. The file is put back as it was before the first life,
  // since this life's clock, started anew, would save just what that one saved.
  m_Folder.Write(residencyFile.filename().string(), stored);
  const size_t tracedBefore = ReadFile(traceLog).size();
  Begin();
  sim::Fail(sim::Call::OpenFileForWriting, {.error = sys::kErrorAccessDenied});
  LiveOnce(ExpectWhole);
  sim::Boot({});
  EXPECT_EQ(ReadFile(residencyFile), stored);
  const std::string traced = ReadFile(traceLog).substr(tracedBefore);
  const std::string failedSave = "cannot be written: error " + std::to_string(sys::kErrorAccessDenied);
  if (m_Life.machine == std::string("umy")) {
    EXPECT_THAT(traced, testing::HasSubstr(failedSave));
  } else {
    EXPECT_THAT(traced, testing::Not(testing::HasSubstr("residency file")));
  }
}

// The last counted user of the legacy driver stops and deletes its service; any other life leaves it running.
TEST_P(LegacyLife, LeavesTheLegacyServiceToItsLastUser) {
  Begin();
  LiveOnce(ExpectWhole);
  const sim::Edit machine;
  const auto service = machine->services.find(kLegacyService);
  if (m_Life.otherUser == OtherUser::Leaves) {
    EXPECT_EQ(service, machine->services.end());
  } else {
    ASSERT_NE(service, machine->services.end());
    EXPECT_EQ(service->second.state, sys::ServiceState::Running);
  }
}

TEST_P(FirstLife, WhatFailsInItIsTakenAgainInTheNext) {
  Begin();
  sim::Fail(std::get<1>(GetParam()).first, {.error = sys::kErrorGeneralFailure});
  LiveOnce(ExpectNothingWrong);
  sim::ClearFaults();
  BetweenLives();
  LiveOnce(ExpectWhole);
  sim::Boot({});
}

#ifdef TORVIK_SANITIZER_HEAP
// Every this many allocations of a life, one fails: some 800 lives a machine, which a minute holds.
constexpr size_t kAllocationStride = 6;

// How a life in a child process ended, as its exit status tells the sweep.
enum LifeEnd : int {
  kLifeWell = 0,
  kLifeWrong = 10,             // a value made up, or the next life not whole: the child's output says which
  kLifeLeaked = 11,            // the heap holds more than before the life
  kLifeEndedAtKnownSite = 12,  // ended at the one site where the sweep knows the process to end
  kLifeTerminated = 13,        // ended anywhere else: the child's output shows the stack
};

// What a child tells the sweep through a pipe besides its exit status.
struct LifeReport {
  size_t failedAllocations = 0;
  int64_t heapGrowth = 0;
  char unexpected[256] = {};
};

// The one end that the sweep knows of. The JSON library allocates in its destructor, which may not throw, for the
// members of a container before it frees them, so running out of memory there ends the process inside the library.
// A JSON decoder file's parsed document is destroyed so when its parse returns. These are the functions that destroy
// it there, innermost first, after the library's own frames.
constexpr std::string_view kKnownEndSite[] = {"IULVAggregatorParser::ParseJsonDecoderFile(",
                                              "TelemetryAggregatorConsumerLib::ParseDecoderFile("};

// How often one hand of a life's sweep may meet that end: only the legacy driver's machine has a JSON decoder file,
// and its sweep meets the end once.
size_t KnownEndsPerHand(const Life& life) { return life.machine == std::string("kvd") ? 1 : 0; }

// Calls `use` with each frame of the code at `pc`, innermost first: the symbolizer writes one zero-terminated text a
// frame, inlined frames first, and ends the list with an empty one.
template <class Use>
void ForEachFrame(void* pc, const char* format, Use use) {
  char frames[4096];
  __sanitizer_symbolize_pc(pc, format, frames, sizeof(frames));
  for (const char* frame = frames; frame < std::end(frames) && *frame != '\0'; frame += std::strlen(frame) + 1) {
    use(std::string_view(frame));
  }
}

bool IsJsonLibrary(std::string_view function) { return function.find("nlohmann::") != std::string_view::npos; }

// Whether the functions of a stack, innermost first, show the JSON library's destructor called from the known site.
bool EndsAtKnownSite(const std::vector<std::string>& functions) {
  auto frame = std::ranges::find_if(functions, [](std::string_view function) {
    return IsJsonLibrary(function) && function.find("~basic_json") != std::string_view::npos;
  });
  frame = std::find_if_not(frame, functions.end(), [](std::string_view function) { return IsJsonLibrary(function); });
  for (const std::string_view caller : kKnownEndSite) {
    if (frame == functions.end() || !frame->starts_with(caller)) return false;
    ++frame;
  }
  return true;
}

// A life fails one allocation, which is behind by now: the handler may allocate.
[[noreturn]] void EndTerminatedLife() {
  void* stack[32];
  const int count = backtrace(stack, static_cast<int>(std::size(stack)));
  std::vector<std::string> functions;
  for (int pc = 0; pc < count; ++pc) {
    ForEachFrame(stack[pc], "%f", [&](std::string_view function) { functions.emplace_back(function); });
  }
  if (EndsAtKnownSite(functions)) _exit(kLifeEndedAtKnownSite);
  for (int pc = 0; pc < count; ++pc) {
    ForEachFrame(stack[pc], "    %p %F %L\n",
                 [](std::string_view frame) { std::fwrite(frame.data(), 1, frame.size(), stderr); });
  }
  _exit(kLifeTerminated);
}

// Set while the test looks at an answer, which is none of the module's work.
thread_local bool t_Checking = false;

// The simulated system calls answer as Windows does, without running out of memory, and the test's own checks take
// none of the life's allocations: the sweep fails only the module's, and the host's.
bool IsExempt() { return t_Checking || sim::InsideCall(); }

class AllocationSweep : public LifeCycles, public testing::WithParamInterface<std::tuple<Life, size_t>> {
 protected:
  AllocationSweep() : LifeCycles(std::get<0>(GetParam())) {}

  // One data request, and a look at its answer outside the sweep.
  static void Request(const Provider& provider, const Json& full) {
    const std::string answer = provider->GetData("");
    t_Checking = true;
    try {
      ExpectNothingWrong(Json::parse(answer), full);
    } catch (...) {
      t_Checking = false;
      throw;
    }
    t_Checking = false;
  }

  // A step may fail for want of memory, with the allocation's exception or with one of the module's own; a value
  // that it gives may lack fields but not be wrong.
  template <class Step>
  void Tolerate(LifeReport& report, Step step) {
    try {
      step();
    } catch (const std::bad_alloc&) {
    } catch (const Ovr::OvrException&) {
    } catch (const std::exception& error) {
      if (report.unexpected[0] == '\0') {
        std::snprintf(report.unexpected, sizeof(report.unexpected), "%s", error.what());
      }
    }
  }

  // Two providers, two requests to each with a resume between, and their release.
  void LiveThroughFault(LifeReport& report) {
    {
      FakeFramework host;
      Provider info;
      Provider performance;
      Tolerate(report, [&] { info = Make<Ovr::kCPUPerformanceInfo>(&host); });
      Tolerate(report, [&] { performance = Make<Ovr::kCPUPerformance>(&host); });
      for (const bool resumed : {false, true}) {
        if (resumed) Tolerate(report, [] { Resume(); });
        if (info) Tolerate(report, [&] { Request(info, m_Info); });
        if (performance) Tolerate(report, [&] { Request(performance, m_Performance); });
      }
    }
    // The release runs at the process's exit too, where nothing may come out of it.
    try {
      TearDownPlatform();
    } catch (const std::exception& error) {
      std::snprintf(report.unexpected, sizeof(report.unexpected), "the release threw %s", error.what());
    }
  }

  // The failures of the test that the child records, apart from those the parent had recorded before.
  static int RecordedFailures() {
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  [[noreturn]] void LiveInChild(size_t allocation, int reportPipe) {
    std::set_terminate(EndTerminatedLife);
    const int failures = RecordedFailures();
    const size_t heap = HeapInUse();
    LifeReport report;
    try {
      Begin();
      FailAllocations({.skip = allocation});
      LiveThroughFault(report);
      report.failedAllocations = FailedAllocations();
      ClearAllocationFaults();
      BetweenLives();
      LiveOnce(ExpectWhole);
      sim::Boot({});
    } catch (const std::exception& error) {
      std::snprintf(report.unexpected, sizeof(report.unexpected), "%s came out of the life", error.what());
    }
    report.heapGrowth = static_cast<int64_t>(HeapInUse()) - static_cast<int64_t>(heap);
    [[maybe_unused]] const ssize_t written = write(reportPipe, &report, sizeof(report));
    std::fflush(stdout);
    if (RecordedFailures() != failures || report.unexpected[0] != '\0') _exit(kLifeWrong);
    _exit(report.heapGrowth != 0 ? kLifeLeaked : kLifeWell);
  }

  // The exit status of the child, or the signal that ended it as a negative number.
  int Live(size_t allocation, LifeReport& report) {
    int reportPipe[2];
    if (pipe(reportPipe) != 0) return kLifeTerminated;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      close(reportPipe[0]);
      LiveInChild(allocation, reportPipe[1]);
    }
    close(reportPipe[1]);
    if (read(reportPipe[0], &report, sizeof(report)) != static_cast<ssize_t>(sizeof(report))) report = {};
    close(reportPipe[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return kLifeTerminated;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  const size_t m_Hand = std::get<1>(GetParam());
};

// Each life runs in a child process of one that has already lived twice, so that what a process keeps for good is
// there, and the child's heap after a clean second life must be as it was before.
TEST_P(AllocationSweep, EveryLifeEndsWellLeavesNothingAndTheNextIsWhole) {
  ExemptAllocationsWhile(IsExempt);
  CountCleanLife();
  CountCleanLife();
  // Primes the unwinder, which loads a library and allocates the first time that it is used.
  void* frame = nullptr;
  backtrace(&frame, 1);

  Begin();
  LifeReport clean;
  const size_t before = AllocationsSoFar();
  LiveThroughFault(clean);
  const size_t allocations = AllocationsSoFar() - before;
  sim::Boot({});
  ASSERT_EQ(clean.unexpected[0], '\0') << clean.unexpected;

  size_t lives = 0;
  size_t failed = 0;
  std::vector<size_t> atKnownSite;
  for (size_t allocation = m_Hand * kAllocationStride; allocation < allocations;
       allocation += kHands * kAllocationStride) {
    LifeReport report;
    const int end = Live(allocation, report);
    ++lives;
    failed += report.failedAllocations;
    if (end == kLifeEndedAtKnownSite) {
      atKnownSite.push_back(allocation);
      continue;
    }
    EXPECT_EQ(end, kLifeWell) << "allocation " << allocation << ": "
                              << (end == kLifeTerminated ? "the process ended, at the stack above" : report.unexpected)
                              << ", heap " << report.heapGrowth << " bytes more";
    if (end == kLifeWell) {
      EXPECT_EQ(report.failedAllocations, 1U) << "allocation " << allocation << ": the life had fewer";
    }
  }
  std::ostringstream named;
  for (const size_t allocation : atKnownSite) named << " " << allocation;
  std::printf(
      "%zu lives of %zu allocations, every %zu from %zu: %zu failed allocations; %zu ended where a JSON decoder "
      "file's document is destroyed:%s\n",
      lives, allocations, kHands * kAllocationStride, m_Hand * kAllocationStride, failed, atKnownSite.size(),
      named.str().c_str());
  EXPECT_LE(atKnownSite.size(), KnownEndsPerHand(m_Life)) << "ended where a JSON decoder file's document is destroyed, "
                                                             "after allocations:"
                                                          << named.str();
  RecordProperty("lives", std::to_string(lives));
  RecordProperty("failed_allocations", std::to_string(failed));
  RecordProperty("ended_at_known_site", std::to_string(atKnownSite.size()));
}

// The current driver, whose reads save the residency file, and the legacy one.
INSTANTIATE_TEST_SUITE_P(Lives, AllocationSweep,
                         testing::Combine(testing::Values(kLives[0], kLives[2]), testing::Range<size_t>(0, kHands)),
                         [](const testing::TestParamInfo<std::tuple<Life, size_t>>& hand) {
                           return std::string(std::get<0>(hand.param).name) + "_" +
                                  std::to_string(std::get<1>(hand.param));
                         });
#endif

std::string NameOf(const testing::TestParamInfo<std::tuple<Life, size_t>>& hand) {
  return std::string(std::get<0>(hand.param).name) + "_" + std::to_string(std::get<1>(hand.param));
}

INSTANTIATE_TEST_SUITE_P(Lives, CleanLife, testing::ValuesIn(kLives),
                         [](const testing::TestParamInfo<Life>& life) { return std::string(life.param.name); });
INSTANTIATE_TEST_SUITE_P(Lives, LegacyLife, testing::ValuesIn(std::span(kLives).subspan(2)),
                         [](const testing::TestParamInfo<Life>& life) { return std::string(life.param.name); });
// The kinds of the calls that only the first life of a process makes.
const std::pair<sim::Call, const char*> kOnceOnlyCalls[] = {
    {sim::Call::ControlDevice, "ControlDevice"},
    {sim::Call::ReadPciConfiguration, "ReadPciConfiguration"},
    {sim::Call::ReadPerformanceCounter, "ReadPerformanceCounter"}};
INSTANTIATE_TEST_SUITE_P(Lives, FirstLife,
                         testing::Combine(testing::ValuesIn(kLives), testing::ValuesIn(kOnceOnlyCalls)),
                         [](const testing::TestParamInfo<std::tuple<Life, std::pair<sim::Call, const char*>>>& fault) {
                           return std::string(std::get<0>(fault.param).name) + "_" + std::get<1>(fault.param).second;
                         });
INSTANTIATE_TEST_SUITE_P(Lives, FaultSweep,
                         testing::Combine(testing::ValuesIn(kLives), testing::Range<size_t>(0, kHands)), NameOf);

}  // namespace
