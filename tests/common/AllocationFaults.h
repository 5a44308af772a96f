// Makes chosen allocations fail, so that the paths that run out of memory can be tested. A test program that links
// this replaces the global operator new and delete, and outside Windows wraps the C library's calloc for the program's
// own code.
//
// A fault is armed for the allocations of the thread that arms it, so that no other thread trips it. Among those it
// may pick the blocks of one exact size, which picks out a buffer whose size the test sets up (by the number of
// processors, say) among all the others.
#pragma once

#include <cstddef>
#include <optional>

enum class Allocator { New, Calloc };

struct AllocationFault {
  std::optional<size_t> bytes;  // any size when empty
  size_t skip = 0;              // such allocations that succeed first
  size_t times = 1;
  Allocator allocator = Allocator::New;
};

// Replaces the calling thread's fault, and its count of failed allocations.
void FailAllocations(AllocationFault fault);
void ClearAllocationFaults();
// The calling thread's allocations that have failed since it last armed a fault.
size_t FailedAllocations();
// The calling thread's allocations through operator new since it started, failed ones included, apart from those
// that the exemption leaves alone.
size_t AllocationsSoFar();
// While `exempt` answers true, the calling thread's allocations neither fail nor count. Null exempts none.
void ExemptAllocationsWhile(bool (*exempt)());
