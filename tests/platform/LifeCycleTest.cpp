// The libraries together, started and stopped as the providers do it.

#include <future>
#include <memory>
#include <thread>

#include "CPUThermalLib.h"
#include "CPUUtility.h"
#include "FreqLib.h"
#include "PlatformTest.h"
#include "ProcessState.h"
#include "TempFolder.h"
#include "TopologyLib.h"
#include "WinPerfCounter.h"

namespace {

using sim::Call;
using testing::AnyOf;

// Four processors in groups of two, so work on all of them has to cross a group boundary. Three
// kinds of core give the topology something to sort.
sim::Machine HybridMachine() {
  return sim::MakeMachine({.cores = {{.threads = 2, .type = sim::kPerformanceCore},
                                     {.type = sim::kEfficientCore},
                                     {.type = sim::kEfficientCore, .lowPower = true}},
                           .groupSize = 2});
}

// Each of these starts a library, checks whatever it delivers, and stops it. They give whether it delivered all.

bool UseFrequencies() {
  if (FreqLibHWAPIInitialize() != STATUS_SUCCESS) return false;
  const FrequencyLibraryConfig config = {.method = kMethodBoth};
  // The results start at 0, and the status of the request is ignored: a zero left in place already
  // says that a figure is missing. Any other value must be the right one.
  CoreFrequencyRequest request = {.method = kMethodBoth, .processor = kAllProcessors, .results = {0, 0, 0, 0}};
  if (InitFreqLib(&config) == STATUS_SUCCESS) {
    GetCoreFrequency(&request);
    EXPECT_OK(UnInitFreqLib());
  }
  EXPECT_OK(FreqLibHWAPITerminate());
  EXPECT_THAT(request.results, testing::ElementsAre(AnyOf(0, 2000), AnyOf(0, 2025), AnyOf(0, 2050), AnyOf(0, 2075)));
  return std::count(request.results.begin(), request.results.end(), 0U) == 0;
}

bool UseTopology() {
  if (LibTopologyInit() != STATUS_SUCCESS) return false;
  const auto details = std::make_unique<ProcDetails>();
  EXPECT_OK(LibTopologygetProcDetails(details.get()));
  // Core counts and APIC ids must be right whichever call failed, as long as the start succeeded.
  // Only the sorting of efficient cores may be missing, and then reads None.
  std::vector<uint32_t> facts = {details->physicalCoreCount, details->server.coresPerPackage[0]};
  for (size_t i = 0; i < 4; ++i) facts.push_back(details->processors[i].apicId);
  EXPECT_THAT(facts, testing::ElementsAre(3, 3, 0, 1, 2, 4));
  EXPECT_THAT(details->kind[2], AnyOf(EfficientKind::HighPower, EfficientKind::None));
  EXPECT_THAT(details->kind[3], AnyOf(EfficientKind::LowPower, EfficientKind::None));
  const bool sorted = details->lowPowerEfficientCount + details->highPowerEfficientCount == 2;
  // Runs while the topology library is still up, and before the return expression, where a false
  // sorted would skip it.
  const bool measured = UseFrequencies();
  EXPECT_OK(LibTopologyTerminate());
  return sorted && measured;
}

bool UseThermal() {
  if (InitCPUThermalLib(nullptr) != STATUS_SUCCESS) return false;
  TurboRatioLimits limits;
  const bool read = GetTurboRatioLmtMsr(1, &limits) == STATUS_SUCCESS;
  // Values count only if the read succeeded: ratio 50 and ratio 20 at a base clock of 100 MHz.
  EXPECT_TRUE(!read || (limits.turboFreq[0] == 5000 && limits.HFMFreq == 2000));
  EXPECT_OK(UnInitCPUThermalLib());
  return read;
}

bool UseCounters(WinPerfCounter& counter) {
  if (counter.InitPerfCounterlib() != STATUS_SUCCESS) return false;
  uint64_t count = 0;
  counter.FreePerfCounterData(counter.GetPerfCounterData("Processor", "% Processor Time", count));
  EXPECT_THAT(count, AnyOf(0, 5));
  EXPECT_OK(counter.UnInitPerfCounterlib());
  return count != 0;
}

bool UseAll(WinPerfCounter& counter) {
  // A braced list is evaluated from left to right and in full, so a library that fails does not
  // keep the next ones from being tried.
  const std::array delivered = {UseTopology(), UseThermal(), UseCounters(counter)};
  return delivered == std::array{true, true, true};
}

TEST(LifeCycle, NoFailedCallGivesAWrongValueOrLeavesATrace) {
  const std::unique_ptr<WinPerfCounter> counter(CreatePerformanceCounter());
  size_t call = 0;
  // Fails call 0 in the first round, call 1 in the next and so on, until a round is over before
  // its turn comes. The counter object lives through all rounds and so carries its state from one
  // to the next.
  for (bool failed = true; failed && !HasFailure(); ++call) {
    SCOPED_TRACE(call);
    BootMachine(HybridMachine());
    const sys::GroupAffinity home = ThreadAffinity();
    sim::FailAnyCall(call);
    UseAll(*counter);
    failed = sim::FailedCall().has_value();
    sim::ClearFaults();
    EXPECT_EQ(ThreadAffinity(), home);
    ExpectNothingLeft();
    // With the faults cleared, the same libraries must deliver everything, which they could not if
    // the failed round had left them half started.
    EXPECT_TRUE(UseAll(*counter));
  }
  // Guards against a loop that ends early because no fault was ever injected.
  EXPECT_GT(call, 100U);
}

TEST(LifeCycle, TheTeardownAtProcessExitDoesNotWaitForADeadThread) {
  // With its entry traced, a start of the register-access library reads the clock while it holds its lock.
  const TempFolder folder;
  folder.Write("debug.conf", "WVXLIB:TraceType<En>\n");
  sim::Machine machine = HybridMachine();
  machine.executable = folder.Path() / "host.exe";
  BootMachine(machine);
  testing::internal::CaptureStdout();
  EXPECT_OK(InitCPUUtility());
  EXPECT_OK(LibTopologyInit());
  EXPECT_OK(InitCPUThermalLib(nullptr));

  std::promise<void> stuck;
  std::promise<void> released;
  // Set after the three starts, whose own clock readings would otherwise block this thread. The
  // hook removes itself first, so only the holder's first reading gets stuck.
  sim::OnCall(Call::ReadPerformanceCounter, [&] {
    sim::OnCall(Call::ReadPerformanceCounter, {});
    stuck.set_value();
    released.get_future().wait();
  });
  std::thread holder(FreqLibHWAPIInitialize);
  // Process exit may begin only once the holder is known to be stuck with the lock.
  stuck.get_future().wait();

  osBeginProcessExit();
  // These calls must return while the lock is still held. If one waited for it, the test would
  // hang, since released is set only after them.
  EXPECT_OK(UnInitCPUThermalLib());
  EXPECT_EQ(LibTopologyTerminate(), STATUS_FAILURE);
  EXPECT_EQ(UnInitCPUUtility(), STATUS_FAILURE);
  released.set_value();
  // The hook refers to local promises, so the thread has to end before they do.
  holder.join();
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("Fn:HWAPIInitialize"));
}

}  // namespace
