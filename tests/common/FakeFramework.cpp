/*
 * Records under one mutex what providers send and which children they ask for, then hands each
 * sample or child to the test's hook. The getters return copies made under that lock, so a test
 * may look while provider threads go on adding. Each sample also wakes the tests that wait for a
 * count.
 */
#include "FakeFramework.h"

#include <chrono>
#include <utility>

namespace {
// Bounds the wait for a sample that never comes; a wait that succeeds ends as soon as the count is
// met.
constexpr std::chrono::seconds kPatience{30};
}

void FakeFramework::OnSample(std::function<void(const std::string&)> hook) {
  const std::lock_guard lock(m_Mutex);
  m_OnSample = std::move(hook);
}

void FakeFramework::OnChild(std::function<void(const Child&)> hook) {
  const std::lock_guard lock(m_Mutex);
  m_OnChild = std::move(hook);
}

std::vector<std::string> FakeFramework::Notifications() const {
  const std::lock_guard lock(m_Mutex);
  return m_Notifications;
}

std::vector<std::string> FakeFramework::Samples() const {
  const std::lock_guard lock(m_Mutex);
  return m_Samples;
}

std::vector<FakeFramework::Child> FakeFramework::Children() const {
  const std::lock_guard lock(m_Mutex);
  return m_Children;
}

bool FakeFramework::WaitForSamples(size_t count) const {
  std::unique_lock lock(m_Mutex);
  return m_SampleArrived.wait_for(lock, kPatience, [&] { return m_Samples.size() >= count; });
}

void FakeFramework::SendEvent(const std::string& event, int32_t flag) {
  std::unique_lock lock(m_Mutex);
  if (flag == Ovr::kNotificationFlag) m_Notifications.push_back(event);
  if (flag != Ovr::kSamplingFlag) return;

  m_Samples.push_back(event);
  m_SampleArrived.notify_all();
  // Copied under the lock and called after it is released, as the mutex is not recursive: a hook
  // may call Samples() or even replace itself.
  const auto hook = m_OnSample;
  lock.unlock();
  if (hook) hook(event);
}

void FakeFramework::CreateChildProvider(const std::string& className, const std::string& name,
                                        const std::string& configuration) {
  const Child child{className, name, configuration};
  std::unique_lock lock(m_Mutex);
  m_Children.push_back(child);
  const auto hook = m_OnChild;
  lock.unlock();
  if (hook) hook(child);
}
