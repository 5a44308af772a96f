// Lets a test make one chosen allocation of this program fail with std::bad_alloc. Replaces the global operator new
// and delete of the test program; the sanitizers still see every block, through malloc and free.
#pragma once

#include <cstddef>
#include <optional>

// While it lives, the allocation that comes after `skip` others (of exactly `bytes`, when that is given) fails once.
class FailingAllocation {
 public:
  explicit FailingAllocation(size_t skip, std::optional<size_t> bytes = std::nullopt);
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  ~FailingAllocation();

  // Whether the allocation has failed by now.
  [[nodiscard]] static bool HasFailed();
};
