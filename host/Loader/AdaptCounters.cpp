// Performance counters and the memory status.
#include "Adapters.h"
#include "SystemCounters.h"

// These need Windows' main header first.
#include <pdh.h>
#include <pdhmsg.h>

#include <algorithm>

namespace host {

namespace {

using Item = PDH_FMT_COUNTERVALUE_ITEM_W;

template <class Path>
PDH_STATUS AddCounter(PDH_HQUERY query, const Path& path, PDH_HCOUNTER* added) {
  sys::Counter counter;
  const sys::Error error = sys::AddCounter(query, path, counter);
  *added = counter.Release();
  return Signed(error);
}

PDH_STATUS WINAPI SimulatedPdhOpenQueryW(LPCWSTR logFile, DWORD_PTR, PDH_HQUERY* opened) {
  if (logFile != nullptr) return PDH_INVALID_ARGUMENT;
  sys::CounterQuery query;
  const sys::Error error = sys::OpenCounterQuery(query);
  *opened = query.Release();
  return Signed(error);
}

PDH_STATUS WINAPI SimulatedPdhCloseQuery(PDH_HQUERY query) { return Signed(sys::CloseCounterQuery(query)); }

PDH_STATUS WINAPI SimulatedPdhValidatePathW(LPCWSTR path) { return Signed(sys::ValidateCounterPath(Text(path))); }

PDH_STATUS WINAPI SimulatedPdhAddCounterA(PDH_HQUERY query, LPCSTR path, DWORD_PTR, PDH_HCOUNTER* added) {
  return AddCounter(query, std::string(path), added);
}

PDH_STATUS WINAPI SimulatedPdhAddCounterW(PDH_HQUERY query, LPCWSTR path, DWORD_PTR, PDH_HCOUNTER* added) {
  return AddCounter(query, Text(path), added);
}

PDH_STATUS WINAPI SimulatedPdhRemoveCounter(PDH_HCOUNTER counter) { return Signed(sys::RemoveCounter(counter)); }

PDH_STATUS WINAPI SimulatedPdhCollectQueryData(PDH_HQUERY query) { return Signed(sys::CollectCounterQuery(query)); }

PDH_STATUS WINAPI SimulatedPdhGetFormattedCounterArrayW(PDH_HCOUNTER counter, DWORD format, LPDWORD size, LPDWORD count,
                                                        Item* buffer) {
  if (format != PDH_FMT_LARGE || (*size != 0 && buffer == nullptr)) return PDH_INVALID_ARGUMENT;
  if (*size == 0) {
    uint32_t bytes = 0;
    const sys::Error error = sys::GetCounterArraySize(counter, bytes);
    *size = bytes;
    return Signed(error);
  }

  // The simulator refuses a size that has no room for the items and, after them, their names.
  std::vector<sys::CounterItem> items;
  if (const sys::Error error = sys::GetCounterArray(counter, *size, items)) return Signed(error);
  auto* name = reinterpret_cast<wchar_t*>(buffer + items.size());
  for (const sys::CounterItem& item : items) {
    *buffer++ = {name, {.CStatus = PDH_CSTATUS_VALID_DATA, .largeValue = item.value}};
    name = std::copy_n(item.instance.c_str(), item.instance.size() + 1, name);
  }
  *count = static_cast<DWORD>(items.size());
  return ERROR_SUCCESS;
}

BOOL WINAPI SimulatedGlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (status->dwLength != sizeof(*status)) return Succeeds(ERROR_INVALID_PARAMETER);
  *status = {.dwLength = sizeof(*status)};
  return Succeeds(sys::GetPhysicalMemory(status->ullTotalPhys, status->ullAvailPhys));
}

}  // namespace

Adapters CounterAdapters() {
  return {ADAPTER(PdhOpenQueryW),       ADAPTER(PdhCloseQuery),
          ADAPTER(PdhValidatePathW),    ADAPTER(PdhAddCounterA),
          ADAPTER(PdhAddCounterW),      ADAPTER(PdhRemoveCounter),
          ADAPTER(PdhCollectQueryData), ADAPTER(PdhGetFormattedCounterArrayW),
          ADAPTER(GlobalMemoryStatusEx)};
}

}  // namespace host
