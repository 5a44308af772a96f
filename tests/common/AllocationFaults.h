// Makes chosen allocations fail, so that the paths that run out of memory can be tested. A test program that links
// this replaces the global operator new and delete; outside Windows it also wraps the C library's calloc.
//
// A failure is armed for allocations of one exact size, which picks out a buffer whose size the test sets up (by the
// number of processors, say) among all the others. Any thread may arm, and any thread's allocation may hit it.
#pragma once

#include <cstddef>

enum class Allocator { New, Calloc };

// The next `times` allocations of exactly `bytes` bytes by `allocator` fail, after `skip` of them have succeeded.
void FailAllocations(size_t bytes, size_t skip = 0, size_t times = 1, Allocator allocator = Allocator::New);
void ClearAllocationFaults();
// Allocations that have failed so, since the last arming.
size_t FailedAllocations();
