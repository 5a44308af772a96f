// Performance counters (PDH), graphics adapters and the memory status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SystemTypes.h"

namespace sys {

// The counter functions answer with PDH's status codes.
constexpr Error kCounterMoreData = 0x800007D2;

Error CloseCounterQuery(Handle query);
using CounterQuery = Owned<CloseCounterQuery>;

Error RemoveCounter(Handle counter);
// Closing a query ends its counters, so give the counters up first.
using Counter = Owned<RemoveCounter>;

struct CounterItem {
  std::u16string instance;
  int64_t value = 0;
};

Error OpenCounterQuery(CounterQuery& query);
Error ValidateCounterPath(const std::u16string& path);
Error AddCounter(Handle query, const std::string& path, Counter& counter);
Error AddCounter(Handle query, const std::u16string& path, Counter& counter);
Error CollectCounterQuery(Handle query);
// Asks for the 64-bit values without a buffer; all is well when the answer is kCounterMoreData.
Error GetCounterArraySize(Handle counter, uint32_t& bytes);
// kErrorNotEnoughMemory when there is no room for `bytes`.
Error GetCounterArray(Handle counter, uint32_t bytes, std::vector<CounterItem>& items);

Error FreeGraphicsLibrary(Handle library);
using GraphicsLibrary = Owned<FreeGraphicsLibrary>;

Error CloseAdapter(Handle adapter);

struct Adapter {
  // Enumerating an adapter opens it.
  Owned<CloseAdapter> handle;
  uint32_t luidHigh = 0;
  uint32_t luidLow = 0;
};

struct PciLocation {
  uint32_t bus = 0, device = 0, function = 0;

  bool operator==(const PciLocation&) const = default;
};

// Loads gdi32.dll. The adapter functions may be used, and adapters held, only while it is loaded.
Error LoadGraphicsLibrary(GraphicsLibrary& library);
// Looks up D3DKMTEnumAdapters3, which older systems lack.
Error FindAdapterEnumerator(Handle library, Handle& enumerator);
Error CountAdapters(Handle enumerator, uint32_t& count);
// Includes compute-only adapters, and fails when there are more than `capacity`.
Error ListAdapters(Handle enumerator, uint32_t capacity, std::vector<Adapter>& adapters);
Error GetAdapterLocation(Handle adapter, PciLocation& location);
Error GetAdapterDescription(Handle adapter, std::u16string& description);

Error GetPhysicalMemory(uint64_t& totalBytes, uint64_t& availableBytes);

}  // namespace sys
