// From logical processor numbers, which run on across processor groups, to thread affinities. Safe on any thread.
#pragma once

#include <cstdint>

#include "Status.h"
#include "SystemProcessors.h"

// Reads the active groups. The first search does this by itself; groups that become active later are not seen.
void osInitProcessorGroupTable();

// STATUS_FAILURE, with the record untouched, when no group holds the processor.
Status_t osGetProcessorGroupAffinity(uint32_t processor, sys::GroupAffinity* affinity);

// Moves the calling thread to the processor and leaves it there.
Status_t BindContext(uint32_t processor);

// Puts the calling thread's affinity back when it goes out of scope.
class AffinityScope {
 public:
  AffinityScope();
  AffinityScope(const AffinityScope&) = delete;
  AffinityScope& operator=(const AffinityScope&) = delete;
  ~AffinityScope();

  // False when the affinity could not be read. The thread must then stay where it is: there would be no way back.
  [[nodiscard]] bool Saved() const { return m_Saved; }

  // Like BindContext, without its wait.
  Status_t Bind(uint32_t processor) const;

  // Restores now, for a caller that wants to know the outcome. The destructor tries again after a failure.
  Status_t Restore();

 private:
  sys::GroupAffinity m_Affinity;
  bool m_Saved;
};
