/*
 * Runs a hidden window on a thread of its own and hands its messages to the procedure given at the
 * start. The starter and the thread share a Report: the thread fills it in and sets its ready flag
 * last, while the starter polls that flag. Stopping posts quit and close messages, waits in two
 * rounds, lets go of the thread and then unregisters the window class. The module that owns the
 * class is remembered apart from the Report, so a later stop can try the unregistering again.
 */
#include "EventsThread.h"

#include <atomic>
#include <string>

#include "OsMemory.h"
#include "SystemClock.h"

namespace {

constexpr auto kClassName = u"EventLibClass";
constexpr auto kMenuName = u"EventLibMenu";  // also names the accelerator table
constexpr auto kWindowTitle = u"EVENTLIBWindow";

constexpr uint32_t kReadyPollMs = 5;
constexpr uint64_t kReadyTimeoutMs = 120'000;
// Applied twice by a stop, which adds up to 20 seconds.
constexpr uint32_t kEndTimeoutMs = 10'000;

}  // namespace

struct EventsThread::Report {
  // Made by the starter, so that the thread allocates nothing that could throw.
  const std::u16string className = kClassName;
  const std::u16string menuName = kMenuName;
  const std::u16string title = kWindowTitle;

  std::atomic<uint32_t> threadId{0};
  std::atomic<sys::Handle> module{nullptr};
  std::atomic<sys::Handle> window{nullptr};
  sys::Error error = sys::kOk;  // valid once ready
  std::atomic<bool> ready{false};
};

void EventsThread::EventsThreadProc(Report& report, sys::WindowProcedure procedure) {
  // Stored before anything that can take long, so that a stop can reach the thread while it has no
  // window yet.
  report.threadId = sys::CurrentThreadId();
  sys::Handle module = nullptr;
  sys::Handle window = nullptr;
  sys::Error error = sys::GetMainModule(module);
  if (error != sys::kOk) {
    osPrintf("\nError in Getting Module Handle errono =  0x%lx\n", static_cast<unsigned long>(error));
  } else {
    report.module = module;
    error = sys::RegisterWindowClass(module, report.className, report.menuName, procedure);
    // A class left registered by an earlier thread is good enough to create the window.
    if (error == sys::kOk || error == sys::kErrorClassAlreadyExists) {
      error = sys::CreateHiddenWindow(module, report.className, report.title, window);
    }
  }
  report.window = window;
  report.error = error;
  // Must stay the last store: error is not atomic, and the starter reads it only after seeing this
  // flag.
  report.ready = true;
  if (error == sys::kOk) sys::RunMessageLoop(module, window, report.menuName);
}

Status_t EventsThread::StartEventsThread(sys::WindowProcedure procedure, sys::Error& error) {
  sys::Error ignored = sys::kOk;
  if (m_Thread) StopEventsThread(ignored);

  const auto report = std::make_shared<Report>();
  // The lambda holds its own share of the report, which keeps it alive for an abandoned thread
  // after m_Report is reset.
  error = sys::StartWindowThread([report, procedure] { EventsThreadProc(*report, procedure); }, m_Thread);
  if (error != sys::kOk) return STATUS_FAILURE;
  m_Report = report;

  const uint64_t start = sys::TickCount();
  while (!report->ready) {
    if (sys::TickCount() - start >= kReadyTimeoutMs) {
      error = sys::LastError();
      // m_Thread and m_Report stay set here, so the next start or stop can still ask this thread
      // to quit.
      return STATUS_FAILURE;
    }
    sys::WaitForOtherThread(kReadyPollMs);
  }
  error = report->error;
  if (error == sys::kOk) return STATUS_SUCCESS;
  StopEventsThread(ignored);
  return STATUS_FAILURE;
}

void EventsThread::AskToQuit(const Report& report) {
  const sys::Handle window = report.window;
  if (window != nullptr && sys::WindowExists(window)) {
    sys::PostQuit(sys::WindowThreadId(window));
    sys::PostClose(window);
  } else if (const uint32_t threadId = report.threadId) {
    // Without a window the quit message goes to the thread itself; an id of 0 means that it has
    // not begun to run.
    sys::PostQuit(threadId);
  }
}

Status_t EventsThread::StopEventsThread(sys::Error& error) {
  if (m_Thread) {
    AskToQuit(*m_Report);
    if (!sys::WaitForWindowThread(m_Thread.Get(), kEndTimeoutMs)) {
      if (const uint32_t threadId = m_Report->threadId) sys::PostQuit(threadId);
      sys::WaitForWindowThread(m_Thread.Get(), kEndTimeoutMs);
    }
    // Has to be saved before the report is dropped, because the unregistering below needs it.
    if (const sys::Handle module = m_Report->module) m_ClassOwner = module;
    m_Thread = {};
    m_Report.reset();
  }
  if (m_ClassOwner == nullptr) return STATUS_SUCCESS;
  const sys::Error classError = sys::UnregisterWindowClass(m_ClassOwner, kClassName);
  // A class that does not exist counts as unregistered. After another error m_ClassOwner stays set
  // and the next stop tries again.
  if (classError != sys::kOk && classError != sys::kErrorClassDoesNotExist) {
    error = classError;
    return STATUS_FAILURE;
  }
  m_ClassOwner = nullptr;
  return STATUS_SUCCESS;
}
