// The library's life cycle, the choice between its methods, and requests for one or all processors.

#include "FreqLib.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <span>

#include "CPUUtility.h"
#include "FrequencyMethods.h"
#include "PStateTable.h"
#include "ProcessState.h"
#include "Registers.h"
#include "SystemClock.h"
#include "TopologyLib.h"

using namespace frequency;

static_assert(kAllProcessors == kAnyProcessor, "the state checks of an all-processor request run on any processor");

namespace {

// Gives APERF and MPERF an interval to count over.
constexpr uint32_t kCountingIntervalMs = 95;

// Non-turbo samples are taken until the last three lie within 1 MHz of their mean.
constexpr int64_t kAgreeingSamples = 3;
// After this many samples the mean of the last three is used even if they disagree.
constexpr int kMaxSamples = 20;

constexpr int64_t kGridMhz = 50;
constexpr int64_t kGridToleranceMhz = 7;

constexpr size_t kMaxPStates = 52;

struct FrequencyLibrary {
  uint32_t registerAccessUseCount = 0;
  bool initialised = false;
  Settings settings;
  NonTurboMethod nonTurbo;
  TurboMethod turbo;
  // Turbo is enabled everywhere and in use, and nothing is throttled. As of the last request for both methods.
  bool runsInTurbo = false;
};

uint32_t CountProcessors() {
  const auto details = std::make_unique<ProcDetails>();
  // With an unknown topology the library works with one processor, and requests for processor 1
  // and above are refused.
  return LibTopologygetProcDetails(details.get()) == STATUS_SUCCESS ? details->logicalProcessorCount : 1;
}

Status_t SetUp(FrequencyLibrary& library, const FrequencyLibraryConfig& config) {
  Settings& settings = library.settings;
  settings.method = config.method;
  ApplyRegisterList(kRegisterKeys, config.registerList, settings.slots);
  settings.processorCount = CountProcessors();

  // The settings above are already changed when this fails; InitFreqLib leaves the library
  // uninitialised, so they are not used for requests.
  if (config.method > kMethodBoth) return STATUS_FAILURE;
  if (config.method == kMethodTurbo) return library.turbo.SetUp(settings);
  const Status_t status = library.nonTurbo.SetUp(settings);
  // A failing non-turbo method fails the whole set-up, even when both methods were asked for.
  if (status != STATUS_SUCCESS || config.method == kMethodNonTurbo) return status;
  // The non-turbo method stands in for a turbo method that cannot be set up.
  if (CatchNoMemory([&] { return library.turbo.SetUp(settings); }) != STATUS_SUCCESS) library.turbo = {};
  return STATUS_SUCCESS;
}

// Leaves registerAccessUseCount alone: register access has its own life cycle, and setting the
// library up again must not disturb it.
void Release(FrequencyLibrary& library) {
  library.initialised = false;
  library.nonTurbo.Release();
  library.turbo = {};
}

// Stops at the first failure. What is not known counts against the turbo method.
bool RunsInTurbo(uint32_t processor, uint32_t processorCount) {
  uint32_t turbo = kTurboNotSupported;
  if (IsTurboSupportEnabled(processor, &turbo) != STATUS_SUCCESS) return false;
  bool enabled = turbo == kTurboEnabled;
  // One processor without turbo ends the loop and decides the result, even for a request that
  // names a different processor.
  for (uint32_t other = 0; other < processorCount && enabled; ++other) {
    if (IsTurboSupportEnabled(other, &turbo) != STATUS_SUCCESS) return false;
    enabled = turbo == kTurboEnabled;
  }
  uint32_t onDemand = kThrottlingNotActive;
  uint32_t automatic = kThrottlingNotActive;
  uint8_t active = 0;
  if (IsThrottleEnabled(processor, &onDemand, &automatic) != STATUS_SUCCESS) return false;
  if (IsTurboActive(processor, &active) != STATUS_SUCCESS) return false;
  return enabled && active != 0 && onDemand != kThrottlingActive && automatic != kThrottlingActive;
}

Status_t CalcFreqOnCore(FrequencyLibrary& library, uint32_t method, uint32_t processor, uint32_t& mhz) {
  if (method > kMethodBoth) return STATUS_FAILURE;
  // The binding lasts until the function returns, so the measurement below is taken while it
  // holds.
  const ProcessorBinding binding(processor);
  if (binding.Status() != STATUS_SUCCESS) return binding.Status();
  // Under kMethodBoth, counting with APERF and MPERF favours the turbo method whether or not turbo
  // is running; otherwise runsInTurbo decides. It must have been refreshed beforehand, which
  // GetCoreFrequency does.
  const bool prefersTurbo =
      method == kMethodTurbo || (method == kMethodBoth && (library.settings.UsesAperfMperf() || library.runsInTurbo));
  return prefersTurbo && library.turbo.IsUsable() ? library.turbo.Measure(library.settings, processor, mhz)
                                                  : library.nonTurbo.Measure(processor, mhz);
}

// Removes small measuring errors around multiples of 50 MHz. 3593 is 7 away from 3600 and becomes
// 3600; 3592 is 8 away and stays. A value whose nearest multiple is 0, such as 5, stays too.
uint32_t SnapToGrid(uint32_t mhz) {
  const int64_t nearest = (mhz + kGridMhz / 2) / kGridMhz * kGridMhz;
  return nearest != 0 && std::abs(nearest - mhz) <= kGridToleranceMhz ? static_cast<uint32_t>(nearest) : mhz;
}

Status_t MeasureUntilSteady(FrequencyLibrary& library, uint32_t processor, uint32_t& mhz) {
  // A ring of the last three samples, with sum kept equal to their total. The initial zeros count
  // as samples, so ordinary frequencies cannot agree before the third one.
  std::array<int64_t, kAgreeingSamples> samples = {};
  int64_t sum = 0;
  // Multiplying by three avoids a rounded mean. For 2999, 3000 and 3001 the sum is 9000, and 3 *
  // 2999 = 8997 differs by 3, which is still accepted.
  const auto agrees = [&sum](int64_t sample) { return std::abs(kAgreeingSamples * sample - sum) <= kAgreeingSamples; };
  uint32_t sample = 0;
  for (int taken = 0; taken < kMaxSamples; ++taken) {
    const Status_t status = CalcFreqOnCore(library, kMethodNonTurbo, processor, sample);
    if (status != STATUS_SUCCESS) return status;
    int64_t& oldest = samples[taken % kAgreeingSamples];
    // The sample being replaced leaves the total as the new one enters, and this has to happen
    // before the slot is overwritten.
    sum += sample - oldest;
    oldest = sample;
    if (std::all_of(samples.begin(), samples.end(), agrees)) break;
  }
  // Adding 1 before dividing by 3 rounds to the nearest: a sum of 9002 gives 3001, and 9001 gives
  // 3000.
  mhz = static_cast<uint32_t>((sum + kAgreeingSamples / 2) / kAgreeingSamples);
  return STATUS_SUCCESS;
}

// Stops at the first failure.
Status_t MeasureAllOnGrid(FrequencyLibrary& library, uint32_t method, std::span<uint32_t> results) {
  for (uint32_t processor = 0; processor < results.size(); ++processor) {
    uint32_t mhz = 0;
    const Status_t status = method == kMethodNonTurbo ? MeasureUntilSteady(library, processor, mhz)
                                                      : CalcFreqOnCore(library, method, processor, mhz);
    if (status != STATUS_SUCCESS) return status;
    // Results written before a later processor fails stay in the caller's buffer.
    results[processor] = SnapToGrid(mhz);
  }
  return STATUS_SUCCESS;
}

// One processor's failure does not cost the others their results.
Status_t MeasureAllAsFound(FrequencyLibrary& library, uint32_t method, std::span<uint32_t> results) {
  Status_t status = STATUS_SUCCESS;
  bool anyResult = false;
  for (uint32_t processor = 0; processor < results.size(); ++processor) {
    // Cleared first, so that a value left over from an earlier request cannot pass for a result.
    results[processor] = 0;
    status = CalcFreqOnCore(library, method, processor, results[processor]);
    anyResult = anyResult || results[processor] != 0;
  }
  // One nonzero result makes the request succeed, and the processors that failed can show 0. With
  // none, the status of the last processor is returned.
  return anyResult ? STATUS_SUCCESS : status;
}

// An all-processor request needs room for every processor, a single one needs one element and a
// processor number below the count.
bool Fits(const CoreFrequencyRequest& request, uint32_t processorCount) {
  if (request.processor == kAllProcessors) return request.results.size() >= processorCount;
  return request.processor < processorCount && !request.results.empty();
}

}  // namespace

Status_t FreqLibHWAPIInitialize() {
  uint32_t& useCount = ProcessWide<FrequencyLibrary>().registerAccessUseCount;
  const Status_t status = useCount == 0 ? HWAPIInitialize() : STATUS_SUCCESS;
  // A failed initialisation is not counted, so the next call tries again.
  if (status == STATUS_SUCCESS) ++useCount;
  return status;
}

Status_t FreqLibHWAPITerminate() {
  uint32_t& useCount = ProcessWide<FrequencyLibrary>().registerAccessUseCount;
  // A surplus call succeeds without taking the count below zero.
  if (useCount == 0) return STATUS_SUCCESS;
  return --useCount == 0 ? HWAPITerminate() : STATUS_SUCCESS;
}

Status_t InitFreqLib(const FrequencyLibraryConfig* config) {
  if (config == nullptr) return STATUS_NULL_POINTER;
  auto& library = ProcessWide<FrequencyLibrary>();
  // Setting up again starts from released methods, so nothing from an earlier configuration
  // carries over into them.
  Release(library);
  const Status_t status = CatchNoMemory([&] { return SetUp(library, *config); });
  library.initialised = status == STATUS_SUCCESS;
  // A set-up that failed halfway may have prepared one method, which is released here.
  if (!library.initialised) Release(library);
  return status;
}

Status_t UnInitFreqLib() {
  Release(ProcessWide<FrequencyLibrary>());
  return STATUS_SUCCESS;
}

Status_t GetCoreFrequency(CoreFrequencyRequest* request) {
  auto& library = ProcessWide<FrequencyLibrary>();
  const Settings& settings = library.settings;
  if (!library.initialised) return STATUS_INVALID_PARAMETER;
  if (request == nullptr) return STATUS_NULL_POINTER;
  if (!Fits(*request, settings.processorCount)) return STATUS_INVALID_PARAMETER;

  const uint32_t method = request->method;
  // Refreshed once per request and then used for all its processors, so that one request does not
  // switch methods midway.
  if (method == kMethodBoth) library.runsInTurbo = RunsInTurbo(request->processor, settings.processorCount);
  // A library set up for one method refuses a request for the other. Values above kMethodBoth pass
  // this test and are refused in CalcFreqOnCore.
  if (method < kMethodBoth && settings.method != kMethodBoth && settings.method != method) return STATUS_FAILURE;
  const bool countsOverInterval = settings.UsesAperfMperf() && (method == kMethodTurbo || method == kMethodBoth);
  // One sleep serves the whole request, so an all-processor request does not wait 95 ms for each
  // processor.
  if (countsOverInterval) sys::Sleep(kCountingIntervalMs);

  if (request->processor != kAllProcessors) {
    request->results.front() = 0;
    return CalcFreqOnCore(library, method, request->processor, request->results.front());
  }
  // Cut to the processor count, because the loops run over the whole span and the caller's buffer
  // may be longer.
  const std::span<uint32_t> results(request->results.data(), settings.processorCount);
  return countsOverInterval ? MeasureAllAsFound(library, method, results) : MeasureAllOnGrid(library, method, results);
}

Status_t IsTurboActive(uint32_t processor, uint8_t* active) {
  if (active == nullptr) return STATUS_NULL_POINTER;
  *active = 0;
  const TurboMethod& turbo = ProcessWide<FrequencyLibrary>().turbo;
  uint64_t performance = 0;
  // Needs the ratios that the turbo method knows. Without them, or when the register cannot be
  // read or shows ratio 0, the answer comes from the P-state table below. Running exactly at the
  // highest non-turbo ratio is not turbo: with 36 as that ratio, 37 gives 1 and 36 gives 0.
  if (turbo.MinimumRatio() > 0 && ReadMsrValue(processor, kMsrPerformanceStatus, performance) == STATUS_SUCCESS &&
      kCurrentRatio.Of(performance) != 0) {
    *active = kCurrentRatio.Of(performance) > turbo.MaxNonTurboRatio() ? 1 : 0;
    return STATUS_SUCCESS;
  }
  std::array<PStateEntry, kMaxPStates> table;
  uint32_t count = 0;
  uint32_t index = 0;
  Status_t status = GetPStateTable(table, &count);
  if (status == STATUS_SUCCESS) status = GetCurrentPStateIndex(&index, table);
  // In the table, being at the first entry is taken as turbo. If either lookup fails, active stays
  // 0 and the failure is returned.
  if (status == STATUS_SUCCESS && index == 0) *active = 1;
  return status;
}
