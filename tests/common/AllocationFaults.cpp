#include "AllocationFaults.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

struct Armed {
  std::mutex mutex;
  Allocator allocator = Allocator::New;
  size_t bytes = 0;
  size_t skip = 0;
  size_t times = 0;
  size_t failed = 0;
};

// Never destroyed: allocations go on after the test's end.
Armed& State() {
  static auto* armed = new (std::malloc(sizeof(Armed))) Armed;
  return *armed;
}

std::atomic<bool> g_IsArmed = false;

bool ShouldFail(Allocator allocator, size_t bytes) {
  if (!g_IsArmed.load(std::memory_order_acquire)) return false;
  Armed& armed = State();
  const std::lock_guard lock(armed.mutex);
  if (allocator != armed.allocator || bytes != armed.bytes || armed.times == 0) return false;
  if (armed.skip > 0) {
    --armed.skip;
    return false;
  }
  --armed.times;
  ++armed.failed;
  return true;
}

void* Allocate(size_t bytes) {
  if (ShouldFail(Allocator::New, bytes)) return nullptr;
  return std::malloc(bytes != 0 ? bytes : 1);
}

void* AllocateOrThrow(size_t bytes) {
  void* block = Allocate(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void FailAllocations(size_t bytes, size_t skip, size_t times, Allocator allocator) {
  Armed& armed = State();
  const std::lock_guard lock(armed.mutex);
  armed.allocator = allocator;
  armed.bytes = bytes;
  armed.skip = skip;
  armed.times = times;
  armed.failed = 0;
  g_IsArmed.store(true, std::memory_order_release);
}

void ClearAllocationFaults() {
  Armed& armed = State();
  const std::lock_guard lock(armed.mutex);
  armed.times = 0;
  g_IsArmed.store(false, std::memory_order_release);
}

size_t FailedAllocations() {
  Armed& armed = State();
  const std::lock_guard lock(armed.mutex);
  return armed.failed;
}

// Every form that the program may use, so that no block is taken by one allocator and given back to another.
void* operator new(size_t bytes) { return AllocateOrThrow(bytes); }
void* operator new[](size_t bytes) { return AllocateOrThrow(bytes); }
void* operator new(size_t bytes, const std::nothrow_t& /*unused*/) noexcept { return Allocate(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t& /*unused*/) noexcept { return Allocate(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t /*unused*/) noexcept { std::free(block); }
void operator delete[](void* block, size_t /*unused*/) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t& /*unused*/) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t& /*unused*/) noexcept { std::free(block); }

#ifndef _WIN32
// The link wraps calloc (--wrap=calloc) for the program's own objects; the C library's own calls are left alone.
extern "C" void* __real_calloc(size_t count, size_t size);   // NOLINT(bugprone-reserved-identifier)
extern "C" void* __wrap_calloc(size_t count, size_t size) {  // NOLINT(bugprone-reserved-identifier)
  if (count != 0 && size <= SIZE_MAX / count && ShouldFail(Allocator::Calloc, count * size)) return nullptr;
  return __real_calloc(count, size);
}
#endif
