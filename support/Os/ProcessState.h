// Process-wide state, and how it is treated while the process exits.
//
// By the time the module hears of the exit, Windows has killed every other thread wherever it stood: a lock may be
// held for ever and the data behind it may be half changed. So process-wide state is never destroyed, and whatever
// runs during the exit takes a lock only if it is free.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>

// The one T of the process, made on first use and never destroyed.
template <class T>
T& ProcessWide() {
  alignas(T) static std::byte storage[sizeof(T)];
  static T* const instance = new (storage) T();
  return *instance;
}

namespace detail {
inline constinit std::atomic<bool> g_ProcessExiting{false};
}

// There is no way back.
inline void osBeginProcessExit() { detail::g_ProcessExiting = true; }
inline bool osIsProcessExiting() { return detail::g_ProcessExiting; }

// Locks `mutex`. During the exit it only tries, so test the result and leave the guarded data alone without the lock.
[[nodiscard]] inline std::unique_lock<std::mutex> LockUnlessOrphaned(std::mutex& mutex) {
  return osIsProcessExiting() ? std::unique_lock(mutex, std::try_to_lock) : std::unique_lock(mutex);
}
