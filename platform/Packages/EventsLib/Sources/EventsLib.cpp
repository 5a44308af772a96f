/*
 * Passes system suspend, resume and end-of-session messages from a hidden window's thread to
 * registered callbacks. Initialisation creates the callback list, starts the thread and then
 * publishes the list; termination empties the list first and then stops the thread. The window
 * procedure turns a message into event bits and walks the list by index, copying one entry at a
 * time under the mutex and calling it with the mutex released. The list holds entries that the
 * library owns, and an entry's address serves as the caller's handle.
 */
#include "EventsLib.h"

#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "Container.h"
#include "DebugTrace.h"
#include "EventsThread.h"
#include "ProcessState.h"

struct EventsCallbackEntry {
  uint32_t mask;
  EventsCallback callback;
};

namespace {

constexpr uint32_t kKnownEvents = kEventSuspend | kEventResume | kEventReserved;

constexpr uint32_t kMessageEndSession = 0x16;  // WM_ENDSESSION
constexpr uintptr_t kLogonEnds = 1;
constexpr uint32_t kMessagePowerBroadcast = 0x218;  // WM_POWERBROADCAST
constexpr uintptr_t kPowerSuspend = 4;              // PBT_APMSUSPEND
constexpr uintptr_t kPowerResumeAutomatic = 18;     // PBT_APMRESUMEAUTOMATIC
// The answer TRUE to a power broadcast.
constexpr intptr_t kMessageHandled = 1;

constinit TraceModule g_Trace;

struct EventsLibrary {
  bool running = false;
  EventsThread thread;
  // Keeps the list and its entries alive while the window thread copies one. Never held during a callback or a wait.
  std::mutex mutex;
  OwnedContainer EventsRegister;  // of EventsCallbackEntry, which the library owns; null while stopped
};

// Tells equal from different and gives no order, so it can serve a search but not a sort. The mask
// plays no part: one callback with two masks counts as the same entry.
int32_t CompareEventsCallback(const void* sought, const void* held) {
  const bool same = static_cast<const EventsCallbackEntry*>(sought)->callback ==
                    static_cast<const EventsCallbackEntry*>(held)->callback;
  return same ? 0 : 1;
}

// The caller of these two holds the library's mutex.

// Null past the end.
EventsCallbackEntry* EntryAt(const EventsLibrary& library, int32_t index) {
  void* element = nullptr;
  RetrieveFromIndex(library.EventsRegister.get(), &element, index);
  return static_cast<EventsCallbackEntry*>(element);
}

template <class Predicate>
bool HasEntry(const EventsLibrary& library, Predicate matches) {
  for (int32_t i = 0; const EventsCallbackEntry* entry = EntryAt(library, i); ++i) {
    if (matches(entry)) return true;
  }
  return false;
}

// Returns a copy because the entry may be deleted as soon as the mutex is released.
std::optional<EventsCallbackEntry> CopyEntry(int32_t index) {
  auto& library = ProcessWide<EventsLibrary>();
  const std::lock_guard lock(library.mutex);
  const EventsCallbackEntry* entry = EntryAt(library, index);
  return entry != nullptr ? std::optional(*entry) : std::nullopt;
}

void DispatchEvents(uint32_t events) {
  for (int32_t i = 0; const std::optional<EventsCallbackEntry> entry = CopyEntry(i); ++i) {
    // A callback sees just the bits it asked for: with mask 3, a suspend arrives as 1. A mask of 4
    // alone is never matched, since no message raises that bit.
    if ((entry->mask & events) != 0) entry->callback(entry->mask & events);
  }
}

std::optional<intptr_t> EventsWndProc(uint32_t message, uintptr_t wParam) {
  // A zero wParam means that the session is not ending after all; the message then falls through
  // and is left unanswered.
  if (message == kMessageEndSession && wParam == kLogonEnds) {
    DispatchEvents(kEventSuspend);
    return kMessageHandled;
  }
  if (message != kMessagePowerBroadcast) return std::nullopt;
  if (wParam == kPowerSuspend) DispatchEvents(kEventSuspend);
  // Windows sends the automatic resume on every wake and may follow it with a second resume
  // message when a user is present. Reacting to this one alone gives one resume event per wake;
  // the other is answered below without a dispatch.
  if (wParam == kPowerResumeAutomatic) DispatchEvents(kEventResume);
  return kMessageHandled;
}

// Call it before anything else can change the thread's last error. It overwrites error whatever
// the status is.
Status_t WithLastError(Status_t status, uint32_t& error) {
  error = sys::LastError();
  return status;
}

Status_t Start(EventsLibrary& library, uint32_t& error) {
  OwnedContainer list;
  if (InitLinkedList("EventsRegister", CompareEventsCallback, list) != STATUS_SUCCESS) {
    return WithLastError(STATUS_FAILURE, error);
  }
  if (CatchNoMemory([&] { return library.thread.StartEventsThread(EventsWndProc, error); }) != STATUS_SUCCESS) {
    return STATUS_FAILURE;
  }
  // The list is published once the thread has started, so a failed start leaves the library
  // without a list. The lock is needed because the window may already be receiving messages.
  const std::lock_guard lock(library.mutex);
  library.EventsRegister = std::move(list);
  library.running = true;
  return STATUS_SUCCESS;
}

// The caller holds the library's mutex.
bool Remove(EventsLibrary& library, EventsCallbackEntry* entry) {
  // The list finds the entry by comparing callbacks, which reads the entry, so the delete has to
  // come after the removal.
  if (DeleteByData(library.EventsRegister.get(), entry) != STATUS_SUCCESS) return false;
  delete entry;
  return true;
}

void ReleaseRegister(EventsLibrary& library) {
  const auto lock = LockUnlessOrphaned(library.mutex);
  if (!lock) return;
  while (EventsCallbackEntry* entry = EntryAt(library, 0)) {
    // Without this break a removal that fails would leave the same entry at index 0 and the loop
    // would never end.
    if (!Remove(library, entry)) break;
  }
  library.EventsRegister.reset();
}

}  // namespace

Status_t EventsLibInitialize(uint32_t& error) {
  error = sys::kOk;
  g_Trace.Register("EventsLibInit");
  TRACE_SCOPE(trace, g_Trace);
  auto& library = ProcessWide<EventsLibrary>();
  const Status_t status = trace.Exit(library.running ? STATUS_SUCCESS : Start(library, error));
  if (status != STATUS_SUCCESS) g_Trace.Unregister();
  return status;
}

Status_t EventsLibRegisterCallback(uint32_t mask, EventsCallback callback, EventsCallbackEntry*& handle,
                                   uint32_t& error) {
  TRACE_SCOPE(trace, g_Trace);
  error = sys::kOk;
  if (callback == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  // One known bit is enough: 0 and 8 are refused, while 9 is accepted and its unknown bit never
  // matches an event.
  if ((mask & kKnownEvents) == 0) return trace.Exit(WithLastError(STATUS_INVALID_PARAMETER, error));
  // The pointer owns the entry until the list has taken it, so the failing returns below free it.
  std::unique_ptr<EventsCallbackEntry> added(new (std::nothrow) EventsCallbackEntry{mask, callback});
  if (!added) return trace.Exit(WithLastError(STATUS_NO_MEMORY, error));

  auto& library = ProcessWide<EventsLibrary>();
  const std::lock_guard lock(library.mutex);
  // The list tells entries apart by their callbacks: with two alike, one handle would remove the other's entry.
  if (HasEntry(library, [callback](const EventsCallbackEntry* entry) { return entry->callback == callback; }) ||
      Insert(library.EventsRegister.get(), added.get()) != STATUS_SUCCESS) {
    return trace.Exit(WithLastError(STATUS_FAILURE, error));
  }
  handle = added.release();
  return trace.Exit(STATUS_SUCCESS);
}

Status_t EventsLibUnRegisterCallback(EventsCallbackEntry* handle, uint32_t& error) {
  TRACE_SCOPE(trace, g_Trace);
  error = sys::kOk;
  if (handle == nullptr) return trace.Exit(STATUS_NULL_POINTER);
  auto& library = ProcessWide<EventsLibrary>();
  const auto lock = LockUnlessOrphaned(library.mutex);
  // By address first, because the entry may have been freed.
  const auto isHandle = [handle](const EventsCallbackEntry* entry) { return entry == handle; };
  // The order of the operands matters: the list is searched only under the lock, and Remove, which
  // reads the entry, runs only once its address has been found in the list.
  const bool removed = lock && HasEntry(library, isHandle) && Remove(library, handle);
  return trace.Exit(removed ? STATUS_SUCCESS : WithLastError(STATUS_FAILURE, error));
}

Status_t EventsLibTerminate(uint32_t& error) {
  TRACE_SCOPE(trace, g_Trace);
  error = sys::kOk;
  auto& library = ProcessWide<EventsLibrary>();
  if (!library.running) return trace.Exit(STATUS_SUCCESS);
  // Emptying the list first makes a dispatch in progress stop at its next entry, so the thread
  // gets sooner to its quit message. The mutex is free again before the wait, as the thread needs
  // it in CopyEntry.
  ReleaseRegister(library);
  const bool stopped = CatchNoMemory([&] { return library.thread.StopEventsThread(error); }) == STATUS_SUCCESS;
  library.running = false;
  // On failure error keeps what StopEventsThread stored there.
  const Status_t status = trace.Exit(stopped ? WithLastError(STATUS_SUCCESS, error) : STATUS_FAILURE);
  g_Trace.Unregister();
  return status;
}
