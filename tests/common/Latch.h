// A count that threads wait on until it is zero. MinGW's std::latch can miss the wake-up and wait for ever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

class Latch {
 public:
  explicit Latch(size_t count) : m_Count(count) {}

  void CountDown() {
    const std::lock_guard lock(m_Mutex);
    if (--m_Count == 0) m_Zero.notify_all();
  }

  void Wait() {
    std::unique_lock lock(m_Mutex);
    m_Zero.wait(lock, [this] { return m_Count == 0; });
  }

  void ArriveAndWait() {
    CountDown();
    Wait();
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Zero;
  size_t m_Count;
};
