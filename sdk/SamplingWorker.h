// The thread behind one registration of a generic event: it takes a sample, sends it to the host and waits, until it is
// stopped. Any thread may call it, the worker's own included.
//
// The thread shares ownership of this record and, once stopped, touches nothing else. So a host may destroy the
// provider from inside SendEvent. No send begins once Stop has been called; one that began before may return after
// Wait has, so the host's framework must outlive it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "OvrInterfaces.h"

namespace Ovr {

// Called by a sampling thread that has made its event, right before it looks at the stop for the last time. The
// library's own does nothing. It stands alone in its object file, so that a test program that defines it gets its own
// in place of the library's, and can hold a thread up there.
void BeforeSamplingSend();

class SamplingWorker : public std::enable_shared_from_this<SamplingWorker> {
 public:
  // Gives the event's text. An exception costs that one sample.
  using Sampler = std::function<std::string()>;

  SamplingWorker(IFramework& framework, Sampler sampler, std::chrono::milliseconds interval);
  ~SamplingWorker();

  // Creates the thread, which waits for Begin. Call it before another thread can see this object.
  void Launch();
  // Does nothing after Stop.
  void Begin();
  void Stop();

  // After Stop, waits for the thread's end. A caller inside one of the module's sends, a sampling event or a
  // notification, is inside the host's SendEvent, and this worker's send may be waiting for it. Such a caller waits
  // until the sampler is no longer in use, which has no bound of its own, and for a send no longer than a moment.
  void Wait();
  // Joins a thread that has done its work; false while it has not.
  bool JoinIfEnded();

 private:
  enum class Order { Hold, Run, Stop };
  enum class Activity { Idle, Sampling, Sending, Ended };

  void RunSamplingWorker();
  void SampleAndSend();
  // False, and no send, once a stop has been ordered.
  bool BeginSend();
  // False when the worker has been told to stop.
  bool ChangeActivity(Activity activity);
  void Join();

  IFramework& m_Framework;
  const Sampler m_Sampler;
  const std::chrono::milliseconds m_Interval;

  // Never held across a call of the sampler or the host.
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  Order m_Order = Order::Hold;
  Activity m_Activity = Activity::Idle;

  std::mutex m_JoinMutex;
  std::thread m_Thread;
};

}  // namespace Ovr
