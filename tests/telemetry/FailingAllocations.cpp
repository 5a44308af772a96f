#include "FailingAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Only the allocations of the thread that armed the failure count, so that no other thread trips it.
struct Plan {
  std::atomic<bool> armed = false;
  std::atomic<bool> failed = false;
  size_t skip = 0;
  size_t bytes = 0;  // 0: any size
};

Plan g_Plan;
thread_local bool t_Arming = false;

bool ShouldFail(size_t size) {
  if (!t_Arming || !g_Plan.armed.load() || (g_Plan.bytes != 0 && size != g_Plan.bytes)) return false;
  if (g_Plan.skip > 0) {
    --g_Plan.skip;
    return false;
  }
  g_Plan.armed = false;
  g_Plan.failed = true;
  return true;
}

void* Allocate(size_t size) {
  if (ShouldFail(size)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

FailingAllocation::FailingAllocation(size_t skip, std::optional<size_t> bytes) {
  g_Plan.skip = skip;
  g_Plan.bytes = bytes.value_or(0);
  g_Plan.failed = false;
  t_Arming = true;
  g_Plan.armed = true;
}

FailingAllocation::~FailingAllocation() {
  g_Plan.armed = false;
  t_Arming = false;
}

bool FailingAllocation::HasFailed() { return g_Plan.failed; }

void* operator new(size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

void* operator new[](size_t size) { return ::operator new(size); }

void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

void operator delete(void* block) noexcept { std::free(block); }

void operator delete[](void* block) noexcept { std::free(block); }

void operator delete(void* block, size_t) noexcept { std::free(block); }

void operator delete[](void* block, size_t) noexcept { std::free(block); }

void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
