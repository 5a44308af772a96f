#include "SamplingWorker.h"

#include <utility>

#include "HostEvents.h"

namespace Ovr {

namespace {

// Ample for a send that is merely under way. One that takes longer is inside the host, which can see it there.
constexpr std::chrono::milliseconds kSendGracePeriod{200};

// The worker that this thread runs, whichever provider it belongs to. It cannot wait for its own end.
thread_local const SamplingWorker* t_CurrentWorker = nullptr;

}  // namespace

SamplingWorker::SamplingWorker(IFramework& framework, Sampler sampler, std::chrono::milliseconds interval)
    : m_Framework(framework), m_Sampler(std::move(sampler)), m_Interval(interval) {}

SamplingWorker::~SamplingWorker() {
  // Nobody could join the thread, and it has let go of the record: it is on its way out.
  if (m_Thread.joinable()) m_Thread.detach();
}

void SamplingWorker::Launch() { m_Thread = std::thread(&SamplingWorker::RunSamplingWorker, shared_from_this()); }

void SamplingWorker::Begin() {
  const std::lock_guard lock(m_Mutex);
  if (m_Order == Order::Hold) m_Order = Order::Run;
  m_Changed.notify_all();
}

void SamplingWorker::Stop() {
  const std::lock_guard lock(m_Mutex);
  m_Order = Order::Stop;
  m_Changed.notify_all();
}

void SamplingWorker::Wait() {
  if (t_CurrentWorker == this) return;
  if (!IsInsideSend()) return Join();

  std::unique_lock lock(m_Mutex);
  m_Changed.wait(lock, [this] { return m_Activity != Activity::Sampling; });
  m_Changed.wait_for(lock, kSendGracePeriod, [this] { return m_Activity == Activity::Ended; });
  lock.unlock();
  JoinIfEnded();
}

bool SamplingWorker::JoinIfEnded() {
  {
    const std::lock_guard lock(m_Mutex);
    if (m_Activity != Activity::Ended) return false;
  }
  Join();
  return true;
}

void SamplingWorker::Join() {
  const std::lock_guard lock(m_JoinMutex);
  if (m_Thread.joinable()) m_Thread.join();
}

void SamplingWorker::RunSamplingWorker() {
  t_CurrentWorker = this;
  {
    std::unique_lock lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_Order != Order::Hold; });
  }
  while (ChangeActivity(Activity::Sampling)) {
    SampleAndSend();
    std::unique_lock lock(m_Mutex);
    if (m_Changed.wait_for(lock, m_Interval, [this] { return m_Order == Order::Stop; })) break;
  }
  ChangeActivity(Activity::Ended);
}

void SamplingWorker::SampleAndSend() {
  try {
    const std::string event = m_Sampler();
    // The sampler is no longer in use: a stop inside a send waits no longer than a moment from here on.
    if (ChangeActivity(Activity::Idle)) {
      BeforeSamplingSend();
      if (BeginSend()) SendToHost(m_Framework, event, kSamplingFlag);
    }
  } catch (...) {
    // There is nobody to tell, and the next sample may succeed.
  }
  ChangeActivity(Activity::Idle);
}

// The thread may have been held up anywhere since the sample, for longer than a stop inside a send waits, and the host
// may have freed its framework since that stop returned. So the stop is looked at once more, under the lock, right
// before the host is called.
bool SamplingWorker::BeginSend() {
  const std::lock_guard lock(m_Mutex);
  if (m_Order == Order::Stop) return false;
  m_Activity = Activity::Sending;
  return true;
}

bool SamplingWorker::ChangeActivity(Activity activity) {
  const std::lock_guard lock(m_Mutex);
  m_Activity = activity;
  m_Changed.notify_all();
  return m_Order != Order::Stop;
}

}  // namespace Ovr
