#include "AllocationFaults.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Plain data, initialised as the thread starts, so that an allocation made at any time may look at it.
struct Plan {
  bool armed;
  Allocator allocator;
  bool anySize;
  size_t bytes;
  size_t skip;
  size_t times;
  size_t failed;
};

thread_local constinit Plan t_Plan = {};
thread_local constinit size_t t_Allocations = 0;
using Exemption = bool (*)();
thread_local constinit Exemption t_Exempt = nullptr;

bool ShouldFail(Allocator allocator, size_t bytes) {
  if (t_Exempt != nullptr && t_Exempt()) return false;
  if (allocator == Allocator::New) ++t_Allocations;
  Plan& plan = t_Plan;
  if (!plan.armed || plan.times == 0 || allocator != plan.allocator || (!plan.anySize && bytes != plan.bytes)) {
    return false;
  }
  if (plan.skip > 0) {
    --plan.skip;
    return false;
  }
  --plan.times;
  ++plan.failed;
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

void FailAllocations(AllocationFault fault) {
  t_Plan = {.armed = true,
            .allocator = fault.allocator,
            .anySize = !fault.bytes.has_value(),
            .bytes = fault.bytes.value_or(0),
            .skip = fault.skip,
            .times = fault.times,
            .failed = 0};
}

void ClearAllocationFaults() { t_Plan.armed = false; }

size_t FailedAllocations() { return t_Plan.failed; }

size_t AllocationsSoFar() { return t_Allocations; }

void ExemptAllocationsWhile(bool (*exempt)()) { t_Exempt = exempt; }

// Every form that the program may use, so that no block is taken by one allocator and given back to another. The
// sanitizers still see each block, through malloc and free.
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
