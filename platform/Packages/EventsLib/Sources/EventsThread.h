// The thread whose hidden window receives the system's broadcasts. For the power-event library only, which serialises
// the calls.
#pragma once

#include <memory>

#include "Status.h"
#include "SystemWindow.h"

class EventsThread {
 public:
  // Returns once the window exists. A thread that takes too long for that is left to the next start or stop.
  Status_t StartEventsThread(sys::WindowProcedure procedure, sys::Error& error);
  // A thread that does not end is abandoned. Fails when the window class cannot be unregistered.
  Status_t StopEventsThread(sys::Error& error);

 private:
  // What the thread says about itself. Each thread has its own, so an abandoned one cannot disturb its successor.
  struct Report;

  static void EventsThreadProc(Report& report, sys::WindowProcedure procedure);
  static void AskToQuit(const Report& report);

  sys::WindowThread m_Thread;
  std::shared_ptr<Report> m_Report;
  sys::Handle m_ClassOwner = nullptr;  // the module under which the window class may still be registered
};
