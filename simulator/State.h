// The inside of the simulator: its one state, and the entry that every simulated call goes through.
#pragma once

#include <any>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "Simulator.h"
#include "SystemWindow.h"

namespace sim {

struct Group {
  uint32_t first = 0;
  uint32_t count = 0;
};

struct Object {
  std::any payload;    // its type is the kind of handle
  bool freed = false;  // a close was made to fail: nothing is held, and closing the value again is a stale use
};

// A kind of call or a request code: how often it came, and how it is to fail.
struct Tally {
  size_t count = 0;
  std::optional<Fault> fault;

  sys::Error Next();
};

struct RequestTally : Tally {
  std::vector<uint8_t> lastInput;
};

struct SharedSection {
  std::vector<uint32_t> words;
  size_t handles = 0;
  size_t views = 0;
  bool heldElsewhere = false;
};

struct BlockedRequest {
  sys::Handle device;
  bool cancelled = false;
};

struct WindowMessage;

struct State {
  Machine machine;
  std::vector<Group> groups;
  uint64_t elapsedMs = 0;

  std::unordered_map<sys::Handle, Object> objects;
  size_t staleHandleUses = 0;

  std::array<Tally, static_cast<size_t>(Call::Count)> calls;
  std::array<std::function<void()>, static_cast<size_t>(Call::Count)> hooks;
  Tally unreadableFiles;                // counts the files opened for reading, and fails the reads of some
  std::function<void()> firstReadHook;  // for the next file opened for reading
  std::optional<size_t> callsBeforeFault;
  std::optional<Call> failedCall;
  std::map<uint32_t, RequestTally> requests;  // by control code
  AnswerHook answerHook;

  std::map<std::u16string, SharedSection> sections;
  std::vector<BlockedRequest*> blockedRequests;
  std::map<uint32_t, std::vector<uint8_t>> runningSamplers;  // the legacy driver's, with their configuration blocks

  std::set<std::u16string> windowClasses;
  sys::WindowProcedure windowProcedure = nullptr;
  std::map<sys::Handle, uint32_t> windows;  // to the id of the owning thread
  std::map<uint32_t, std::deque<std::shared_ptr<WindowMessage>>> messageQueues;
  std::set<uint32_t> idleThreads;  // those that are waiting for a message
};

// Holds the simulator's lock. The calling thread counts as inside a simulated call while it holds it, except where
// it runs foreign code.
class Access {
 public:
  Access();
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;
  ~Access();
  State* operator->() const { return m_State; }

  // Lets go of the lock until `ready` holds. Whoever changes something that may be waited for calls Notify.
  void WaitUntil(const std::function<bool()>& ready);
  void Notify() const;
  // Runs foreign code without the lock.
  void Unlocked(const std::function<void()>& work);

  // Counts the boots, so that a thread notices that its affinity is from an earlier machine.
  [[nodiscard]] uint32_t Generation() const;

  // Never the same twice.
  [[nodiscard]] sys::Handle NewHandle() const;

  template <class T>
  [[nodiscard]] sys::Handle Open(T payload) const {
    sys::Handle handle = NewHandle();
    (*this)->objects[handle].payload = std::move(payload);
    return handle;
  }

  // Null, and counted as a stale use, unless the handle is open and of this kind.
  template <class T>
  T* Find(sys::Handle handle) const {
    const auto found = (*this)->objects.find(handle);
    T* payload = found != (*this)->objects.end() ? std::any_cast<T>(&found->second.payload) : nullptr;
    if (payload == nullptr) ++(*this)->staleHandleUses;
    return payload;
  }

 private:
  std::unique_lock<std::recursive_mutex> m_Lock;
  State* m_State;
};

// One simulated call: runs its hook, takes the lock, counts it and decides whether it fails.
class Entry : public Access {
 public:
  explicit Entry(Call call);

  // The injected error, or kOk.
  [[nodiscard]] sys::Error Error() const { return m_Error; }

  // Runs `work` on the object behind the handle, unless the call fails or the handle is stale.
  template <class T, class Work>
  sys::Error With(sys::Handle handle, Work work) const;

  // Closes a handle of kind T, after `release` has seen its payload.
  template <class T>
  sys::Error Close(sys::Handle handle, const std::function<void(T&)>& release = {}) const;

 private:
  sys::Error m_Error = sys::kOk;
};

// Makes `error`, unless it is kOk, the thread's last-error code, and returns it.
sys::Error Report(sys::Error error);

template <class T, class Work>
sys::Error Entry::With(sys::Handle handle, Work work) const {
  if (m_Error != sys::kOk) return m_Error;
  T* payload = Find<T>(handle);
  return Report(payload != nullptr ? work(*payload) : sys::kErrorInvalidHandle);
}

template <class T>
sys::Error Entry::Close(sys::Handle handle, const std::function<void(T&)>& release) const {
  auto& objects = (*this)->objects;
  if (const auto found = objects.find(handle); found != objects.end() && found->second.freed) {
    // The failed close gave the value up, and it may name somebody else's object by now.
    objects.erase(found);
    ++(*this)->staleHandleUses;
    return Report(sys::kErrorInvalidHandle);
  }
  T* payload = Find<T>(handle);
  if (payload == nullptr) return Report(sys::kErrorInvalidHandle);
  if (release) release(*payload);
  if (m_Error == sys::kOk) {
    objects.erase(handle);
  } else {
    objects[handle] = {.freed = true};
  }
  return m_Error;
}

// A call that does nothing but open a handle.
template <class Owner, class T>
sys::Error OpenPlain(Call call, Owner& owner, T payload) {
  const Entry entry(call);
  if (entry.Error() == sys::kOk) owner = Owner(entry.Open(std::move(payload)));
  return entry.Error();
}

// The logical processor that the calling thread runs on: the lowest of its affinity.
uint32_t CurrentProcessor(const Access& access);

// Little-endian fields of a request or an answer. The caller has checked the length.
template <class T>
T Get(std::span<const uint8_t> bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.subspan(offset, sizeof(T)).data(), sizeof(T));
  return value;
}

template <class T>
void Put(std::span<uint8_t> bytes, size_t offset, std::type_identity_t<T> value) {
  std::memcpy(bytes.subspan(offset, sizeof(T)).data(), &value, sizeof(T));
}

}  // namespace sim
