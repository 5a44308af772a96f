// Window threads are real threads, each with a message queue from its start to its end.

#include <atomic>
#include <thread>

#include "State.h"
#include "SystemWindow.h"

namespace sim {

struct WindowMessage {
  enum class Kind { Quit, Close, Sent };

  Kind kind;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  std::optional<intptr_t> result;
};

namespace {

constexpr sys::Error kErrorInvalidWindow = 1400;
constexpr sys::Error kErrorClassHasWindows = 1412;
constexpr sys::Error kErrorInvalidThreadId = 1444;

thread_local uint32_t t_ThreadId = 0;

uint32_t NewThreadId() {
  static std::atomic<uint32_t> lastId{0};
  return ++lastId;
}

struct RunningThread {
  uint32_t id = NewThreadId();
  std::thread thread;

  ~RunningThread() {
    if (thread.joinable()) thread.detach();
  }
};
using OpenThread = std::shared_ptr<RunningThread>;

void RunThread(uint32_t id, const std::function<void()>& body) {
  t_ThreadId = id;
  body();
  const Access access;
  std::erase_if(access->windows, [id](const auto& window) { return window.second == id; });
  access->messageQueues.erase(id);
  access.Notify();
}

sys::Error Post(const Access& access, uint32_t threadId, std::shared_ptr<WindowMessage> message) {
  const auto queue = access->messageQueues.find(threadId);
  if (queue == access->messageQueues.end()) return Report(kErrorInvalidThreadId);
  queue->second.push_back(std::move(message));
  access.Notify();
  return sys::kOk;
}

std::shared_ptr<WindowMessage> MakeMessage(WindowMessage message) { return std::make_shared<WindowMessage>(message); }

// Null when the thread has no queue.
std::shared_ptr<WindowMessage> NextMessage(Access& access, uint32_t threadId) {
  auto& queues = access->messageQueues;
  access->idleThreads.insert(threadId);
  access.Notify();
  access.WaitUntil([&] { return !queues.contains(threadId) || !queues[threadId].empty(); });
  access->idleThreads.erase(threadId);
  if (!queues.contains(threadId)) return nullptr;
  auto message = std::move(queues[threadId].front());
  queues[threadId].pop_front();
  return message;
}

}  // namespace

std::optional<intptr_t> SendToWindow(uint32_t message, uintptr_t wParam) {
  Access access;
  if (access->windows.empty()) return std::nullopt;
  const auto window = *access->windows.rbegin();
  const auto sent = MakeMessage({WindowMessage::Kind::Sent, message, wParam});
  Post(access, window.second, sent);
  access.WaitUntil([&] { return sent->result || !access->windows.contains(window.first); });
  return sent->result;
}

}  // namespace sim

namespace sys {

using sim::Access;
using sim::Call;
using sim::Entry;
using sim::OpenThread;
using Kind = sim::WindowMessage::Kind;

Error StartWindowThread(std::function<void()> body, WindowThread& thread) {
  const Entry entry(Call::StartWindowThread);
  if (entry.Error() != kOk) return entry.Error();
  const auto running = std::make_shared<sim::RunningThread>();
  entry->messageQueues[running->id] = {};
  running->thread = std::thread(sim::RunThread, running->id, std::move(body));
  thread = WindowThread(entry.Open(running));
  return kOk;
}

bool WaitForWindowThread(Handle thread, uint32_t milliseconds) {
  Access access;
  const OpenThread* open = access.Find<OpenThread>(thread);
  if (open == nullptr) return false;
  const uint32_t id = (*open)->id;
  const uint64_t deadline = access->elapsedMs + milliseconds;
  access.WaitUntil([&] {
    if (!access->messageQueues.contains(id) || access->elapsedMs >= deadline) return true;
    // A thread that is waiting for messages and has none will not end, so the time can pass at once.
    if (!access->messageQueues[id].empty() || !access->idleThreads.contains(id)) return false;
    access->elapsedMs = deadline;
    return true;
  });
  return !access->messageQueues.contains(id);
}

Error CloseWindowThread(Handle thread) {
  const Entry entry(Call::CloseWindowThread);
  return entry.Close<OpenThread>(thread, [&](const OpenThread& open) {
    // A thread without a queue has taken the lock for the last time.
    if (!entry->messageQueues.contains(open->id)) open->thread.join();
  });
}

uint32_t CurrentThreadId() {
  if (sim::t_ThreadId == 0) sim::t_ThreadId = sim::NewThreadId();
  return sim::t_ThreadId;
}

Error GetMainModule(Handle& module) {
  static char mainModule;
  const Entry entry(Call::GetMainModule);
  if (entry.Error() == kOk) module = &mainModule;
  return entry.Error();
}

Error RegisterWindowClass(Handle /*module*/, const std::u16string& className, const std::u16string& /*menuName*/,
                          WindowProcedure procedure) {
  const Entry entry(Call::RegisterWindowClass);
  if (entry.Error() != kOk) return entry.Error();
  entry->windowProcedure = procedure;
  return sim::Report(entry->windowClasses.insert(className).second ? kOk : kErrorClassAlreadyExists);
}

Error UnregisterWindowClass(Handle /*module*/, const std::u16string& className) {
  const Entry entry(Call::UnregisterWindowClass);
  if (entry.Error() != kOk) return entry.Error();
  if (!entry->windows.empty()) return sim::Report(sim::kErrorClassHasWindows);
  return sim::Report(entry->windowClasses.erase(className) != 0 ? kOk : kErrorClassDoesNotExist);
}

Error CreateHiddenWindow(Handle /*module*/, const std::u16string& className, const std::u16string& /*title*/,
                         Handle& window) {
  const Entry entry(Call::CreateHiddenWindow);
  if (entry.Error() != kOk) return entry.Error();
  if (!entry->windowClasses.contains(className)) return sim::Report(kErrorClassDoesNotExist);
  window = entry.NewHandle();
  entry->windows[window] = CurrentThreadId();
  return kOk;
}

void RunMessageLoop(Handle /*module*/, Handle window, const std::u16string& /*acceleratorTable*/) {
  Access access;
  while (const auto next = sim::NextMessage(access, CurrentThreadId())) {
    if (next->kind == Kind::Quit) return;
    if (next->kind == Kind::Close) {
      access->windows.erase(window);
    } else if (access->windows.contains(window)) {
      const WindowProcedure procedure = access->windowProcedure;
      intptr_t result = 0;
      access.Unlocked([&] { result = procedure(next->message, next->wParam).value_or(0); });
      next->result = result;
    }
    access.Notify();
  }
}

bool WindowExists(Handle window) { return Access()->windows.contains(window); }

uint32_t WindowThreadId(Handle window) {
  const Access access;
  return access->windows.contains(window) ? access->windows[window] : 0;
}

Error PostQuit(uint32_t threadId) {
  const Entry entry(Call::PostQuit);
  return entry.Error() != kOk ? entry.Error() : sim::Post(entry, threadId, sim::MakeMessage({Kind::Quit}));
}

Error PostClose(Handle window) {
  const Entry entry(Call::PostClose);
  if (entry.Error() != kOk) return entry.Error();
  if (!WindowExists(window)) return sim::Report(sim::kErrorInvalidWindow);
  return sim::Post(entry, WindowThreadId(window), sim::MakeMessage({Kind::Close}));
}

}  // namespace sys
