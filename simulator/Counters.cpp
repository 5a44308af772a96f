/*
 * Simulates performance counters, the graphics adapter list and the memory figures from the shared
 * Machine. What a caller opens is kept as a typed payload behind a handle, and later calls look it
 * up by handle and type. A counter follows a fixed order: open a query, add the counter, collect
 * twice, ask for the size, then fetch the array. Adapters are reached through the loaded library,
 * whose handle also acts as their enumerator.
 */
#include <algorithm>

#include "State.h"
#include "SystemCounters.h"

namespace sim {
namespace {

constexpr sys::Error kCounterNoData = 0x800007D5;
constexpr sys::Error kCounterUnknown = 0xC0000BB9;
constexpr sys::Error kCounterInvalidData = 0xC0000BC6;

// The number of collections is the query's whole state: values are read from the machine when an
// array is asked for, not when a collection is made.
struct OpenQuery {
  size_t collections = 0;
};

struct CounterPath {
  std::pair<std::string, std::string> name;  // object and counter
  std::string instances;
};

// Names its query by handle, not by pointer, so a read after the query was closed ends in an
// error.
struct OpenCounter {
  sys::Handle query;
  CounterPath path;
  // The query's count when this counter was added; collections up to then do not count for it.
  size_t collectionsBefore;
};

// Has no data: the type alone tells a library's handle from the others.
struct OpenGraphicsLibrary {};

bool IsProcessorTime(const CounterPath& path) {
  return path.name.first == "Processor" && path.name.second == "% Processor Time";
}

// \Object(instances)\Counter, of a counter that the machine has.
std::optional<CounterPath> ParsePath(const Machine& machine, const std::string& text) {
  const size_t open = text.find('(');
  const size_t close = text.rfind(")\\");
  // Without a "(" `open` is npos, which is greater than `close`, so this test also catches that
  // case.
  if (!text.starts_with('\\') || close == std::string::npos || open > close) return std::nullopt;
  // For "\Processor(*)\% Processor Time", `open` is 10 and `close` 12, which gives "Processor", "%
  // Processor Time" and the instances "*".
  CounterPath path{{text.substr(1, open - 1), text.substr(close + 2)}, text.substr(open + 1, close - open - 1)};
  // Processor time is accepted even when the machine does not list it, because ReadItems can work
  // it out.
  if (!machine.counters.contains(path.name) && !IsProcessorTime(path)) return std::nullopt;
  return path;
}

// Keeps the low byte of each unit, which is exact for ASCII.
std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (const char16_t unit : text) narrow += static_cast<char>(unit);
  return narrow;
}

// "*" stands for any text, and letter case does not matter.
bool Matches(std::string_view pattern, std::u16string_view name) {
  const auto lower = [](int unit) { return unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit; };
  if (pattern == "*") return true;
  // A pattern that is used up matches only if the name is too, so "ab" does not match "abc".
  if (pattern.empty()) return name.empty();
  // The star first stands for nothing, then takes one character and tries again. With "*b" and
  // "ab", "b" fails against "ab", the star takes the "a", and "b" matches the rest.
  if (pattern[0] == '*') return Matches(pattern.substr(1), name) || (!name.empty() && Matches(pattern, name.substr(1)));
  return !name.empty() && lower(pattern[0]) == lower(name[0]) && Matches(pattern.substr(1), name.substr(1));
}

std::vector<sys::CounterItem> ProcessorTimes(const Machine& machine) {
  std::vector<sys::CounterItem> items;
  items.reserve(machine.processors.size() + 1);
  int64_t sum = 0;
  for (const Processor& processor : machine.processors) {
    sys::CounterItem item = {.value = processor.utilization};
    // The instance name is the processor's index over all groups: "0", "1" and so on.
    for (const char digit : std::to_string(items.size())) item.instance += static_cast<char16_t>(digit);
    items.push_back(std::move(item));
    sum += processor.utilization;
  }
  // The mean, rounded down: 3 and 8 give 5. The size is taken before "_Total" is added, so it
  // counts processors alone, and the lower bound of 1 makes the total 0 for a machine without any.
  items.push_back({u"_Total", sum / std::max<int64_t>(1, std::ssize(items))});
  return items;
}

// Shared by the size call and the array call, so both see the same checks and the same filter.
// `items` stays empty when the query is gone or has too few collections.
sys::Error ReadItems(const Access& access, const OpenCounter& counter, std::vector<sys::CounterItem>& items) {
  const OpenQuery* query = access.Find<OpenQuery>(counter.query);
  if (query == nullptr) return sys::kErrorInvalidHandle;
  // Two collections are needed since the counter was added: one added after the first collection
  // can be read from the third on.
  if (query->collections - counter.collectionsBefore < 2) return kCounterInvalidData;
  const auto listed = access->machine.counters.find(counter.path.name);
  // Items that the machine lists take precedence over computed processor times.
  if (listed != access->machine.counters.end()) {
    items = listed->second;
  } else if (IsProcessorTime(counter.path)) {
    items = ProcessorTimes(access->machine);
  }
  // Works on the copy in `items`, so the machine keeps its full list for other counters.
  std::erase_if(items, [&](const auto& item) { return !Matches(counter.path.instances, item.instance); });
  return items.empty() ? kCounterNoData : sys::kOk;
}

// As PDH lays them out: the items, then their names.
uint32_t ArrayBytes(const std::vector<sys::CounterItem>& items) {
  constexpr size_t kItemBytes = 24;
  size_t bytes = 0;
  // Each name ends in a zero unit. "0" takes 24 + 4 bytes and "_Total" 24 + 14, together 66.
  for (const sys::CounterItem& item : items) bytes += kItemBytes + sizeof(char16_t) * (item.instance.size() + 1);
  return static_cast<uint32_t>(bytes);
}

}  // namespace
}  // namespace sim

namespace sys {

using sim::Call;
using sim::Entry;
using sim::OpenCounter;
using sim::OpenGraphicsLibrary;
using sim::OpenQuery;

Error OpenCounterQuery(CounterQuery& query) { return sim::OpenPlain(Call::OpenCounterQuery, query, OpenQuery{}); }

Error CloseCounterQuery(Handle query) {
  const Entry entry(Call::CloseCounterQuery);
  // The query takes its counters with it, and their handles go stale. any_cast gives null for
  // other kinds of object, which therefore stay.
  return entry.Close<OpenQuery>(query, [&](const OpenQuery&) {
    std::erase_if(entry->objects, [query](const auto& object) {
      const auto* counter = std::any_cast<OpenCounter>(&object.second.payload);
      return counter != nullptr && counter->query == query;
    });
  });
}

Error ValidateCounterPath(const std::u16string& path) {
  const Entry entry(Call::ValidateCounterPath);
  if (entry.Error() != kOk) return entry.Error();
  // The same parser as in AddCounter, so a path that passes here is known there too.
  return sim::ParsePath(entry->machine, sim::Narrow(path)) ? kOk : sim::kCounterUnknown;
}

Error AddCounter(Handle query, const std::string& path, Counter& counter) {
  const Entry entry(Call::AddCounter);
  return entry.With<OpenQuery>(query, [&](const OpenQuery& open) {
    const auto parsed = sim::ParsePath(entry->machine, path);
    // Checked before anything is opened, so a bad path leaves `counter` as it was.
    if (!parsed) return sim::kCounterUnknown;
    counter = Counter(entry.Open(OpenCounter{query, *parsed, open.collections}));
    return kOk;
  });
}

Error AddCounter(Handle query, const std::u16string& path, Counter& counter) {
  return AddCounter(query, sim::Narrow(path), counter);
}

Error RemoveCounter(Handle counter) { return Entry(Call::RemoveCounter).Close<OpenCounter>(counter); }

Error CollectCounterQuery(Handle query) {
  return Entry(Call::CollectCounterQuery).With<OpenQuery>(query, [](OpenQuery& open) {
    ++open.collections;
    return kOk;
  });
}

Error GetCounterArraySize(Handle counter, uint32_t& bytes) {
  const Entry entry(Call::GetCounterArraySize);
  return entry.With<OpenCounter>(counter, [&](const OpenCounter& open) {
    std::vector<CounterItem> items;
    const Error error = sim::ReadItems(entry, open, items);
    bytes = sim::ArrayBytes(items);
    // Success is reported as kCounterMoreData, never as kOk, because no items are handed over.
    // `bytes` is 0 if ReadItems failed.
    return error == kOk ? kCounterMoreData : error;
  });
}

Error GetCounterArray(Handle counter, uint32_t bytes, std::vector<CounterItem>& items) {
  const Entry entry(Call::GetCounterArray);
  return entry.With<OpenCounter>(counter, [&](const OpenCounter& open) {
    std::vector<CounterItem> found;
    if (const Error error = sim::ReadItems(entry, open, found)) return error;
    // The size is worked out afresh, since the machine's items may have changed after
    // GetCounterArraySize. On failure the caller's `items` are untouched.
    if (bytes < sim::ArrayBytes(found)) return kCounterMoreData;
    items = std::move(found);
    return kOk;
  });
}

Error LoadGraphicsLibrary(GraphicsLibrary& library) {
  return sim::OpenPlain(Call::LoadGraphicsLibrary, library, OpenGraphicsLibrary{});
}

Error FreeGraphicsLibrary(Handle library) {
  return Entry(Call::FreeGraphicsLibrary).Close<OpenGraphicsLibrary>(library);
}

// The library's handle serves as the entry point, which therefore goes stale with it.
Error FindAdapterEnumerator(Handle library, Handle& enumerator) {
  return Entry(Call::FindAdapterEnumerator).With<OpenGraphicsLibrary>(library, [&](OpenGraphicsLibrary) {
    enumerator = library;
    return kOk;
  });
}

Error CountAdapters(Handle enumerator, uint32_t& count) {
  const Entry entry(Call::CountAdapters);
  return entry.With<OpenGraphicsLibrary>(enumerator, [&](OpenGraphicsLibrary) {
    count = static_cast<uint32_t>(entry->machine.adapters.size());
    return kOk;
  });
}

Error ListAdapters(Handle enumerator, uint32_t capacity, std::vector<Adapter>& adapters) {
  const Entry entry(Call::ListAdapters);
  return entry.With<OpenGraphicsLibrary>(enumerator, [&](OpenGraphicsLibrary) {
    // Comes before the clear, so a list that is too small for the adapters keeps its old content.
    if (capacity < entry->machine.adapters.size()) return kErrorInsufficientBuffer;
    adapters.clear();
    for (const sim::Adapter& adapter : entry->machine.adapters) {
      // Each listing opens new handles, and the caller's list owns them.
      adapters.push_back({Owned<CloseAdapter>(entry.Open(adapter)), adapter.luidHigh, adapter.luidLow});
    }
    return kOk;
  });
}

Error CloseAdapter(Handle adapter) { return Entry(Call::CloseAdapter).Close<sim::Adapter>(adapter); }

// Answers from the payload that ListAdapters stored with the handle, without searching the
// machine's adapters again.
Error GetAdapterLocation(Handle adapter, PciLocation& location) {
  return Entry(Call::GetAdapterLocation).With<sim::Adapter>(adapter, [&](const sim::Adapter& open) {
    location = open.location;
    return kOk;
  });
}

Error GetAdapterDescription(Handle adapter, std::u16string& description) {
  return Entry(Call::GetAdapterDescription).With<sim::Adapter>(adapter, [&](const sim::Adapter& open) {
    description = open.description;
    return kOk;
  });
}

Error GetPhysicalMemory(uint64_t& totalBytes, uint64_t& availableBytes) {
  const Entry entry(Call::GetPhysicalMemory);
  // With an injected error neither output is written.
  if (entry.Error() != kOk) return entry.Error();
  totalBytes = entry->machine.totalMemory;
  availableBytes = entry->machine.availableMemory;
  return kOk;
}

}  // namespace sys
