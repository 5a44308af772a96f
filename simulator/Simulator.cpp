/*
 * Owns the one simulator state and implements the lock, the entry of each call and the controls
 * for tests. An Entry takes the lock, runs the hook without it, counts the call and settles
 * whether it fails, leaving the error in the thread's last-error code. Boot replaces the whole
 * state, while the generation, the handle counter and the mutex live outside it and carry on.
 * Changes that a waiting thread may care about are announced through one shared condition
 * variable.
 */
#include "Simulator.h"

#include <algorithm>
#include <utility>

#include "Drivers.h"
#include "State.h"

namespace sim {
namespace {

struct Simulator {
  // Recursive, so that a thread holding an Edit can still make simulated calls.
  std::recursive_mutex mutex;
  std::condition_variable_any changed;
  State state;
  uint32_t generation = 0;
  // Kept out of State so that a handle from before a Boot is not given out again for something
  // else.
  uintptr_t lastHandle = 0x1000;
  sys::Error anyCallError = sys::kErrorGeneralFailure;  // what the call that FailAnyCall picks fails with
};

// Never destroyed: the module still calls its drivers after the host's static objects are gone.
Simulator& Instance() {
  static auto* const simulator = new Simulator;
  return *simulator;
}

thread_local sys::Error t_LastError = sys::kOk;

std::vector<Group> GroupsOf(const Machine& machine) {
  std::vector<Group> groups;
  for (uint32_t number = 0; number < machine.processors.size(); ++number) {
    const uint32_t group = machine.processors[number].group;
    // A group's first processor is the one that makes the list grow. Processors in groups 0, 0, 1
    // give group 0 first 0 and count 2, and group 1 first 2 and count 1. A group number that is
    // passed over gets count 0.
    if (group >= groups.size()) groups.resize(group + 1, {.first = number});
    ++groups[group].count;
  }
  return groups;
}

}  // namespace

// With skip 2 and times 1, calls one and two succeed, the third fails and later ones succeed
// again. Failed calls are counted too.
sys::Error Tally::Next() {
  ++count;
  if (!fault || fault->times == 0) return sys::kOk;
  if (fault->skip != 0) {
    --fault->skip;
    return sys::kOk;
  }
  // An endless fault is not counted down.
  if (fault->times != kAlways) --fault->times;
  return fault->error;
}

namespace {
thread_local constinit int t_CallDepth = 0;
}  // namespace

bool InsideCall() { return t_CallDepth > 0; }

// The depth is a count, not a flag, because accesses nest on one thread.
Access::Access() : m_Lock(Instance().mutex), m_State(&Instance().state) { ++t_CallDepth; }

Access::~Access() { --t_CallDepth; }

// Waiting releases one level of the recursive lock. A thread that holds it further out, say
// through an Edit, would keep everyone else from making the condition true.
void Access::WaitUntil(const std::function<bool()>& ready) { Instance().changed.wait(m_Lock, ready); }

void Access::Notify() const { Instance().changed.notify_all(); }

void Access::Unlocked(const std::function<void()>& work) {
  m_Lock.unlock();
  // Foreign code must not count as inside a call, so the depth is put aside and restored on both
  // ways out, also when the work throws.
  const int depth = std::exchange(t_CallDepth, 0);
  try {
    work();
  } catch (...) {
    t_CallDepth = depth;
    m_Lock.lock();
    throw;
  }
  t_CallDepth = depth;
  m_Lock.lock();
}

uint32_t Access::Generation() const { return Instance().generation; }

// Small enough for the 32 bits of an adapter handle.
sys::Handle Access::NewHandle() const { return reinterpret_cast<sys::Handle>(++Instance().lastHandle); }

Entry::Entry(Call call) {
  State& state = Instance().state;
  const auto index = static_cast<size_t>(call);
  // Runs a copy, because the hook may replace or remove itself through OnCall while it runs.
  if (state.hooks[index]) Unlocked(std::function<void()>(state.hooks[index]));
  m_Error = state.calls[index].Next();
  const bool isWait = call == Call::Sleep || call == Call::WaitForOtherThread;
  // With skip 2 the counter goes 2, 1, 0 and the third call is hit. This error replaces whatever
  // the call's own tally decided.
  if (!isWait && state.callsBeforeFault && (*state.callsBeforeFault)-- == 0) {
    state.callsBeforeFault.reset();
    state.failedCall = call;
    m_Error = Instance().anyCallError;
  }
  Report(m_Error);
}

sys::Error Report(sys::Error error) {
  // Success leaves the old code in place.
  if (error != sys::kOk) t_LastError = error;
  return error;
}

void Boot(Machine machine) {
  const Access access;
  InstallTelemetryDrivers(machine);
  // Has to be worked out before the machine is moved into the state.
  std::vector<Group> groups = GroupsOf(machine);
  Instance().state = {.machine = std::move(machine), .groups = std::move(groups)};
  ++Instance().generation;
  access.Notify();
}

Edit::Edit() : m_Lock(Instance().mutex), m_Machine(Instance().state.machine) {}

// The lock is released after this body, so a woken thread sees the finished edit.
Edit::~Edit() { Instance().changed.notify_all(); }

void Fail(Call call, Fault fault) { Access()->calls[static_cast<size_t>(call)].fault = fault; }

void FailRequest(uint32_t code, Fault fault) { Access()->requests[code].fault = fault; }

void FailAnyCall(size_t skip, sys::Error error) {
  const Access access;
  access->callsBeforeFault = skip;
  Instance().anyCallError = error;
  access->failedCall.reset();
}

void FailReadsAfterOpen(size_t skip, size_t times) {
  Access()->unreadableFiles.fault = Fault{.skip = skip, .times = times};
}

std::optional<Call> FailedCall() { return Access()->failedCall; }

// Counts, hooks and the record of the call that FailAnyCall hit are kept.
void ClearFaults() {
  const Access access;
  for (Tally& tally : access->calls) tally.fault.reset();
  for (auto& request : access->requests) request.second.fault.reset();
  access->unreadableFiles.fault.reset();
  access->callsBeforeFault.reset();
}

void OnCall(Call call, std::function<void()> hook) { Access()->hooks[static_cast<size_t>(call)] = std::move(hook); }

void OnFirstRead(std::function<void()> hook) { Access()->firstReadHook = std::move(hook); }

void OnAnswer(AnswerHook hook) { Access()->answerHook = std::move(hook); }

size_t CallCount(Call call) { return Access()->calls[static_cast<size_t>(call)].count; }

size_t RequestCount(uint32_t code) { return Access()->requests[code].count; }

std::vector<uint8_t> LastRequest(uint32_t code) { return Access()->requests[code].lastInput; }

size_t OpenHandles() {
  const Access access;
  size_t count = std::ranges::count_if(access->objects, [](const auto& object) { return !object.second.freed; });
  // Views are not among the objects, so they are added from their sections.
  for (const auto& section : access->sections) count += section.second.views;
  return count;
}

size_t StaleHandleUses() { return Access()->staleHandleUses; }

size_t BlockedRequests() { return Access()->blockedRequests.size(); }

// The lock is never released. As it is recursive, the exiting thread itself can go on making
// calls.
void ReserveForExit() { Instance().mutex.lock(); }

}  // namespace sim

sys::Error sys::LastError() { return sim::t_LastError; }

void sys::ClearLastError() { sim::t_LastError = kOk; }
