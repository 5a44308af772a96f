#include "SystemCounters.h"

#include "GraphicsThunks.h"
#include "WindowsApi.h"

// This needs Windows' main header first.
#include <pdh.h>

#include <algorithm>
#include <new>
#include <span>

namespace sys {

namespace {

constexpr const wchar_t* kGraphicsLibrary = L"gdi32.dll";

Handle FindThunk(Handle library, const char* name) {
  return reinterpret_cast<Handle>(GetProcAddress(static_cast<HMODULE>(library), name));
}

template <class Request>
Error CallThunk(Handle thunk, Request& request) {
  if (thunk == nullptr) return kErrorProcedureNotFound;
  return reinterpret_cast<LONG(WINAPI*)(Request*)>(thunk)(&request);
}

// For the calls on an adapter. Whoever holds one keeps the library loaded.
template <class Request>
Error CallThunk(Request request) {
  return CallThunk(FindThunk(GetModuleHandleW(kGraphicsLibrary), Request::kThunk), request);
}

uint32_t AdapterNumber(Handle adapter) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(adapter)); }

template <class Answer>
Error QueryAdapter(Handle adapter, Answer& answer) {
  return CallThunk(graphics::QueryAdapterInfo{AdapterNumber(adapter), Answer::kType, &answer, sizeof(answer)});
}

}  // namespace

Error CloseCounterQuery(Handle query) { return PdhCloseQuery(query); }

Error RemoveCounter(Handle counter) { return PdhRemoveCounter(counter); }

Error OpenCounterQuery(CounterQuery& query) {
  PDH_HQUERY opened = nullptr;
  const Error error = PdhOpenQueryW(nullptr, 0, &opened);
  return AdoptUnless(error, opened, query);
}

Error ValidateCounterPath(const std::u16string& path) { return PdhValidatePathW(Wide(path)); }

Error AddCounter(Handle query, const std::string& path, Counter& counter) {
  PDH_HCOUNTER added = nullptr;
  const Error error = PdhAddCounterA(query, path.c_str(), 0, &added);
  return AdoptUnless(error, added, counter);
}

Error AddCounter(Handle query, const std::u16string& path, Counter& counter) {
  PDH_HCOUNTER added = nullptr;
  const Error error = PdhAddCounterW(query, Wide(path), 0, &added);
  return AdoptUnless(error, added, counter);
}

Error CollectCounterQuery(Handle query) { return PdhCollectQueryData(query); }

Error GetCounterArraySize(Handle counter, uint32_t& bytes) {
  DWORD size = 0, count = 0;
  const Error error = PdhGetFormattedCounterArrayW(counter, PDH_FMT_LARGE, &size, &count, nullptr);
  bytes = size;
  return error;
}

Error GetCounterArray(Handle counter, uint32_t bytes, std::vector<CounterItem>& items) {
  using Item = PDH_FMT_COUNTERVALUE_ITEM_W;
  try {
    // The items come first; the names that they point to fill the rest.
    std::vector<Item> buffer(bytes / sizeof(Item) + 1);
    DWORD size = bytes, count = 0;
    if (const Error error = PdhGetFormattedCounterArrayW(counter, PDH_FMT_LARGE, &size, &count, buffer.data())) {
      return error;
    }
    std::vector<CounterItem> found;
    found.reserve(count);
    for (const Item& item : std::span(buffer).first(count)) {
      found.push_back({item.szName != nullptr ? Utf16(item.szName) : u"", item.FmtValue.largeValue});
    }
    items = std::move(found);
    return kOk;
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  }
}

Error FreeGraphicsLibrary(Handle library) { return Check(FreeLibrary(static_cast<HMODULE>(library))); }

Error LoadGraphicsLibrary(GraphicsLibrary& library) {
  return Adopt(LoadLibraryExW(kGraphicsLibrary, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), library);
}

Error FindAdapterEnumerator(Handle library, Handle& enumerator) {
  enumerator = FindThunk(library, graphics::EnumAdapters::kThunk);
  return Check(enumerator != nullptr);
}

Error CountAdapters(Handle enumerator, uint32_t& count) {
  graphics::EnumAdapters request{};
  const Error error = CallThunk(enumerator, request);
  if (error == kOk) count = request.count;
  return error;
}

Error ListAdapters(Handle enumerator, uint32_t capacity, std::vector<Adapter>& adapters) {
  // Never empty, or the call would only count. Nothing is allocated once the adapters are open.
  std::vector<graphics::AdapterInfo> entries(size_t{capacity} + 1);
  std::vector<Adapter> opened;
  opened.reserve(capacity);

  graphics::EnumAdapters request{graphics::kIncludeComputeOnly, capacity, entries.data()};
  if (const Error error = CallThunk(enumerator, request)) return error;
  for (const graphics::AdapterInfo& entry : std::span(entries).first(std::min(request.count, capacity))) {
    const auto handle = reinterpret_cast<Handle>(uintptr_t{entry.adapter});
    opened.push_back({Owned<CloseAdapter>(handle), entry.luidHigh, entry.luidLow});
  }
  if (request.count > capacity) return kErrorInsufficientBuffer;
  adapters = std::move(opened);
  return kOk;
}

Error CloseAdapter(Handle adapter) { return CallThunk(graphics::CloseAdapter{AdapterNumber(adapter)}); }

Error GetAdapterLocation(Handle adapter, PciLocation& location) {
  graphics::AdapterAddress address{};
  const Error error = QueryAdapter(adapter, address);
  if (error == kOk) location = {address.bus, address.device, address.function};
  return error;
}

Error GetAdapterDescription(Handle adapter, std::u16string& description) {
  graphics::DriverDescription answer{};
  const Error error = QueryAdapter(adapter, answer);
  if (error == kOk) description.assign(answer.text.begin(), std::find(answer.text.begin(), answer.text.end(), u'\0'));
  return error;
}

Error GetPhysicalMemory(uint64_t& totalBytes, uint64_t& availableBytes) {
  MEMORYSTATUSEX status{.dwLength = sizeof(status)};
  if (!GlobalMemoryStatusEx(&status)) return Failure();
  totalBytes = status.ullTotalPhys;
  availableBytes = status.ullAvailPhys;
  return kOk;
}

}  // namespace sys
