// Tells callbacks when the system suspends or resumes. They run on the library's own thread, one after another.
//
// The caller serialises these four operations. Each may run while a callback does. `error` is 0, or the system's last
// error where there was one to report.
#pragma once

#include <cstdint>

#include "Status.h"

constexpr uint32_t kEventSuspend = 1;  // also the end of the user's logon
constexpr uint32_t kEventResume = 2;
constexpr uint32_t kEventReserved = 4;  // accepted in a mask, never raised

// Gets the bits of its mask that happened. It must not throw, and must not wait for anything that a caller of
// EventsLibTerminate holds.
using EventsCallback = void (*)(uint32_t events);

// Its address is the handle of a registration.
struct EventsCallbackEntry;

// Not counted: while the library runs, this does nothing.
Status_t EventsLibInitialize(uint32_t& error);

// STATUS_FAILURE while the library is stopped, and for a callback that is registered already.
Status_t EventsLibRegisterCallback(uint32_t mask, EventsCallback callback, EventsCallbackEntry*& handle,
                                   uint32_t& error);

// Does not wait: a call of the callback that was under way may still begin or go on afterwards.
Status_t EventsLibUnRegisterCallback(EventsCallbackEntry* handle, uint32_t& error);

// Ends every registration, and waits up to 20 seconds for the thread. The library is stopped whatever the result.
Status_t EventsLibTerminate(uint32_t& error);
