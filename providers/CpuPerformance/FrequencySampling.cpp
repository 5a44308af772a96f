// Starting and stopping the frequency library, and restarting it when the system resumes, because a suspend clears
// the counters that it programmed.

#include "PerformanceState.h"
#include "SystemClock.h"

namespace Ovr {
namespace {

constexpr uint32_t kStartPollMs = 50;
// A little longer than the power-event library waits for its window.
constexpr uint32_t kStartTimeoutMs = 125'000;
constexpr uint32_t kLockPollMs = 1;

// Both flags are needed. OnModuleUnload with objects alive clears only EventsLibraryUp, and a
// failed restart after a resume clears only FrequencySamplingActive. Either one sends the next
// StartFrequencySampling through the start sequence again.
bool IsRunning(const PerformanceState& state) { return state.FrequencySamplingActive && state.EventsLibraryUp; }

// Ties the count to a scope, so that each way out of the start lowers it once; a copy would lower
// it twice.
class CountedStart {
 public:
  CountedStart() { ++PerformanceState::Get().StartersInProgress; }
  CountedStart(const CountedStart&) = delete;
  CountedStart& operator=(const CountedStart&) = delete;
  ~CountedStart() { --PerformanceState::Get().StartersInProgress; }
};

}  // namespace

bool kCPUPerformance::StartFrequencySampling() {
  auto& state = PerformanceState::Get();
  std::unique_lock lifecycle(state.LifecycleMutex);
  // The state is tested again after the wait, because another thread may have finished or undone a
  // start while the lock was free.
  if (IsRunning(state)) return true;
  lifecycle.unlock();
  WaitForSamplingStart();
  lifecycle.lock();
  if (IsRunning(state)) return true;
  if (state.FrequencyConfig.registerList == nullptr || state.StartersInProgress > 0) return false;
  // Declared after the lock, so it is destroyed first and the count falls while LifecycleMutex is
  // still held.
  const CountedStart counted;
  return RunStartSequence();
}

// After a failed restart the provider is still the library's user and its callback is still registered. Doing either
// a second time would leave one over when the sampling stops.
bool kCPUPerformance::RunStartSequence() {
  auto& state = PerformanceState::Get();
  const Status_t status = state.FrequencyLibraryUserCount > 0 ? RestartFrequencyLibrary(&state.FrequencyConfig)
                                                              : StartFrequencyLibrary(&state.FrequencyConfig);
  state.FrequencySamplingActive = status == STATUS_SUCCESS;
  if (!state.FrequencySamplingActive) return false;

  if (EventsLibInitialize(m_EventError) == STATUS_SUCCESS) {
    // Set before the registration, because StopPowerEvents terminates the events library only
    // while this flag is set. A failed registration relies on that.
    state.EventsLibraryUp = true;
    if (state.PowerEventHandle != nullptr ||
        EventsLibRegisterCallback(kEventResume, OnPowerEvent, state.PowerEventHandle, m_EventError) == STATUS_SUCCESS) {
      // Set last: until then OnPowerEvent leaves without trying for the lock, so it cannot restart
      // a library that is still being set up.
      state.PowerEventReady = true;
      return true;
    }
    StopPowerEvents(m_EventError);
  }
  // Both power-event failures end here. Sampling is not kept without a resume callback, since
  // nothing would restore the counters after a suspend.
  StopFrequencyLibrary();
  state.FrequencySamplingActive = false;
  return false;
}

// Gives up after 125000 / 50 = 2500 sleeps and does not tell the caller so. Whoever needs the
// outcome has to look at the state again.
void kCPUPerformance::WaitForSamplingStart() {
  const auto& state = PerformanceState::Get();
  for (uint32_t waited = 0; state.StartersInProgress > 0 && waited < kStartTimeoutMs; waited += kStartPollMs) {
    sys::Sleep(kStartPollMs);
  }
}

Status_t kCPUPerformance::StartFrequencyLibrary(const FrequencyLibraryConfig* config) {
  if (config == nullptr) return STATUS_INVALID_PARAMETER;
  auto& state = PerformanceState::Get();
  const std::lock_guard lock(state.FrequencyLibraryMutex);
  // Only the first user brings the hardware layer up, so only a failing first user takes it down
  // again. The count rises on success alone.
  const bool isFirst = state.FrequencyLibraryUserCount == 0;
  Status_t status = isFirst ? FreqLibHWAPIInitialize() : STATUS_SUCCESS;
  if (status != STATUS_SUCCESS) return status;
  status = InitFreqLib(config);
  if (status == STATUS_SUCCESS) {
    ++state.FrequencyLibraryUserCount;
  } else if (isFirst) {
    FreqLibHWAPITerminate();
  }
  return status;
}

Status_t kCPUPerformance::StopFrequencyLibrary() {
  auto& state = PerformanceState::Get();
  const std::lock_guard lock(state.FrequencyLibraryMutex);
  // Without a user this is a successful no-op, so StopSampling may call it when nothing was ever
  // started.
  if (state.FrequencyLibraryUserCount == 0) return STATUS_SUCCESS;
  const Status_t status = UnInitFreqLib();
  // The count stays as it was, so a later stop tries again. With two users, a successful stop
  // leaves one and the hardware layer up; the next one terminates it.
  if (status != STATUS_SUCCESS) return status;
  return --state.FrequencyLibraryUserCount == 0 ? FreqLibHWAPITerminate() : STATUS_SUCCESS;
}

Status_t kCPUPerformance::RestartFrequencyLibrary(const FrequencyLibraryConfig* config) {
  if (config == nullptr) return STATUS_INVALID_PARAMETER;
  auto& state = PerformanceState::Get();
  const std::lock_guard lock(state.FrequencyLibraryMutex);
  if (state.FrequencyLibraryUserCount == 0) return STATUS_FAILURE;
  const Status_t status = UnInitFreqLib();
  // Neither the user count nor the hardware layer changes, even when the second step fails.
  // RunStartSequence therefore comes back here and not to StartFrequencyLibrary.
  return status == STATUS_SUCCESS ? InitFreqLib(config) : status;
}

Status_t kCPUPerformance::ReadFrequency(CoreFrequencyRequest* request) {
  if (request == nullptr) return STATUS_INVALID_PARAMETER;
  auto& state = PerformanceState::Get();
  // Keeps a resume on the window thread from taking the library down in the middle of a
  // measurement.
  const std::lock_guard lock(state.FrequencyLibraryMutex);
  return state.FrequencyLibraryUserCount > 0 ? GetCoreFrequency(request) : STATUS_FAILURE;
}

void kCPUPerformance::UnregisterPowerEvent(uint32_t& error) {
  // The handle is cleared before the call, so a second stop finds null and does not unregister
  // twice.
  if (auto* handle = std::exchange(PerformanceState::Get().PowerEventHandle, nullptr)) {
    EventsLibUnRegisterCallback(handle, error);
  }
}

// The caller holds LifecycleMutex.
void kCPUPerformance::StopPowerEvents(uint32_t& error) {
  auto& state = PerformanceState::Get();
  state.PowerEventReady = false;
  UnregisterPowerEvent(error);
  if (!state.EventsLibraryUp) return;
  EventsLibTerminate(error);
  state.EventsLibraryUp = false;
}

// The caller holds LifecycleMutex.
void kCPUPerformance::StopSampling(uint32_t& error) {
  // The order matters. Power events end first, so that no callback restarts a library being
  // stopped, and the register list goes last, because the library's configuration points to it.
  WaitForSamplingStart();
  StopPowerEvents(error);
  StopFrequencyLibrary();
  PerformanceState::Get().FrequencySamplingActive = false;
  FreeRegisterListCopy();
}

// Runs on the power-event library's window thread.
void kCPUPerformance::OnPowerEvent(uint32_t /*events*/) {
  auto& state = PerformanceState::Get();
  // A stop holds this lock while it waits for this very thread to end. It clears the flag first.
  std::unique_lock lifecycle(state.LifecycleMutex, std::defer_lock);
  while (state.PowerEventReady && !lifecycle.try_lock()) sys::WaitForOtherThread(kLockPollMs);
  // A stop may have finished between the last look at the flag and getting the lock, so the flag
  // is read again. After a failed restart sampling is inactive, and later resumes do nothing.
  if (!lifecycle || !state.PowerEventReady || !state.FrequencySamplingActive) return;

  const std::lock_guard powerEvent(state.PowerEventMutex);
  state.FrequencySamplingActive = RestartFrequencyLibrary(&state.FrequencyConfig) == STATUS_SUCCESS;
}

void kCPUPerformance::OnModuleUnload() {
  auto& state = PerformanceState::Get();
  WaitForSamplingStart();
  const std::lock_guard lifecycle(state.LifecycleMutex);
  uint32_t error = 0;
  // With objects alive only the callback goes. The library keeps its user and
  // FrequencySamplingActive stays set, so frequencies can still be read.
  if (state.LiveInstanceCount == 0) {
    StopSampling(error);
  } else {
    StopPowerEvents(error);
  }
}

}  // namespace Ovr
