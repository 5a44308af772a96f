// The current and the legacy telemetry driver: discovery, raw reads and samplers.

#include <algorithm>

#include "Drivers.h"

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kWord = sizeof(uint64_t);

// The drivers count a region in 32-bit units.
uint32_t SizeInUnits(const Region& region) { return static_cast<uint32_t>(2 * region.words.size()); }

// Gives each region a distinct made-up address, 0x10'0000 apart: region 2 gets 0x6000'0020'0000.
// Legacy discovery hands these out and LegacyRawRead finds the region by comparing with them, so
// both must use this function.
uint64_t StartAddress(size_t region) { return 0x6000'0000'0000 + region * 0x10'0000; }

// The output may be larger than the answer, and the returned count tells how much of it was
// filled. If it is too small, neither the output nor the count is touched.
sys::Error Answer(const Request& request, std::span<const uint8_t> answer) {
  if (request.output.size() < answer.size()) return sys::kErrorInsufficientBuffer;
  std::ranges::copy(answer, request.output.begin());
  request.returned = static_cast<uint32_t>(answer.size());
  return sys::kOk;
}

// For the requests that take no input.
sys::Error AnswerQuery(const Request& request, const Bytes& answer) {
  return request.input.empty() ? Answer(request, answer) : sys::kErrorInvalidParameter;
}

// Lets a caller ask for the length before fetching the table itself. The answer is a 4-byte
// number; for a current discovery table with one region it is 8 + 16 = 24.
sys::Error AnswerSizeOf(const Request& request, const Bytes& table) {
  Bytes size(sizeof(uint32_t));
  Put<uint32_t>(size, 0, static_cast<uint32_t>(table.size()));
  return AnswerQuery(request, size);
}

sys::Error AnswerWords(const Request& request, const Region& region) {
  return Answer(request, {reinterpret_cast<const uint8_t*>(region.words.data()), region.words.size() * kWord});
}

// Writes the words that `selections` picks for sample set `set`, as far as `data` has room.
void PutSelectedWords(std::span<uint8_t> data, const Region& region, std::span<const uint8_t> selections, size_t set) {
  // Bits are numbered from the lowest of the first byte, and the picked words are packed without
  // gaps. With words 10, 20, 30, selection byte 0x05 and set 1, bits 0 and 2 are picked and 11 and
  // 31 are written at offsets 0 and 8.
  size_t offset = 0;
  // Stops when the data is full even if more bits are set. The size of the data must be a multiple
  // of 8, or the last word would not fit.
  for (size_t bit = 0; bit < 8 * selections.size() && offset < data.size(); ++bit) {
    if ((selections[bit / 8] >> (bit % 8) & 1) == 0) continue;
    // Adding the set number makes the sets differ, so that a reader that mixes them up is noticed.
    // A selected bit beyond the region's words gives just the set number.
    Put<uint64_t>(data, offset, (bit < region.words.size() ? region.words[bit] : 0) + set);
    offset += kWord;
  }
}

// Lists only the regions of one device interface, in entries of 16 bytes behind a header of 8.
// Bytes that are not written stay 0.
Bytes CurrentDiscoveryTable(const Telemetry& telemetry, uint32_t deviceInterface) {
  constexpr size_t kHeader = 8, kCount = 4, kEntry = 16, kIndex = 4, kGuid = 8, kUnits = 12;
  Bytes table(kHeader);
  for (uint32_t index = 0; index < telemetry.regions.size(); ++index) {
    const Region& region = telemetry.regions[index];
    if (region.deviceInterface != deviceInterface) continue;
    const size_t entry = table.size();
    table.resize(entry + kEntry);
    // This is the position among all regions, not within this interface, because CurrentRawRead
    // looks the region up by it. With regions on interfaces 0, 1, 0, the table of interface 0
    // holds the indexes 0 and 2.
    Put<uint32_t>(table, entry + kIndex, index);
    Put<uint32_t>(table, entry + kGuid, region.guid);
    Put<uint32_t>(table, entry + kUnits, SizeInUnits(region));
  }
  // Derived from the finished table, as skipped regions do not count: 40 bytes give (40 - 8) / 16
  // = 2.
  Put<uint32_t>(table, kCount, static_cast<uint32_t>((table.size() - kHeader) / kEntry));
  return table;
}

sys::Error CurrentRawRead(const Telemetry& telemetry, const Request& request) {
  constexpr size_t kSize = 16, kIndex = 4, kFirstUnit = 8, kUnits = 12;
  // The exact length is checked before any field is read, since Get relies on it.
  if (request.input.size() != kSize) return sys::kErrorInvalidParameter;
  const auto index = Get<uint32_t>(request.input, kIndex);
  if (index >= telemetry.regions.size()) return sys::kErrorInvalidParameter;
  const Region& region = telemetry.regions[index];
  // Only a read of a whole region is accepted, from unit 0 and through the interface that listed
  // it. A region of 3 words must be asked for with 6 units.
  if (region.deviceInterface != request.deviceInterface || Get<uint32_t>(request.input, 0) != 0 ||
      Get<uint32_t>(request.input, kFirstUnit) != 0 || Get<uint32_t>(request.input, kUnits) != SizeInUnits(region)) {
    return sys::kErrorInvalidParameter;
  }
  return AnswerWords(request, region);
}

// Every device interface offers the same samplers.
Bytes SamplerDiscoveryTable(const Telemetry& telemetry) {
  constexpr size_t kHeader = 8, kCount = 4, kEntry = 36, kId = 12, kSelections = 24, kData = 32;
  // Two samplers make a table of 8 + 2 * 36 = 80 bytes. A periodic read names a sampler by its
  // place in this table, not by the id stored in the entry.
  Bytes table(kHeader + kEntry * telemetry.samplers.size());
  Put<uint32_t>(table, kCount, static_cast<uint32_t>(telemetry.samplers.size()));
  size_t entry = kHeader;
  for (const Sampler& sampler : telemetry.samplers) {
    Put<uint32_t>(table, entry + kId, sampler.id);
    Put<uint32_t>(table, entry + kSelections, sampler.selectionCount);
    Put<uint32_t>(table, entry + kData, sampler.dataCount);
    entry += kEntry;
  }
  return table;
}

// False when the request was cancelled.
bool WaitForPeriodicData(Access& access, sys::Handle device) {
  // Lives on this thread's stack while the state holds its address, so it must be off the list
  // before the function returns.
  BlockedRequest blocked{device};
  access->blockedRequests.push_back(&blocked);
  // The lock is free during the wait, which lets another thread cancel the request or end the
  // hold. If neither applies at the start, the condition already holds and the call does not
  // block.
  access.WaitUntil([&] { return blocked.cancelled || !access->machine.telemetry.holdPeriodicRequests; });
  std::erase(access->blockedRequests, &blocked);
  // Cancellation wins when the hold has ended as well.
  return !blocked.cancelled;
}

sys::Error PeriodicRead(Access& access, const Request& request) {
  constexpr size_t kFixedSize = 48, kVersion = 0, kSampler = 16, kSets = 24, kMode = 28, kVectors = 32,
                   kSelections = 40;
  constexpr size_t kSetHeader = 16, kSetSlack = 8;
  // Comes before the checks, so a malformed request also blocks while periodic requests are held.
  // The telemetry is looked up only afterwards, because the machine may have been edited or
  // replaced during the wait.
  if (!WaitForPeriodicData(access, request.device)) return sys::kErrorOperationAborted;

  const Telemetry& telemetry = access->machine.telemetry;
  const auto input = request.input;
  // The length test stands first, as the fields behind it can be read only from a request of at
  // least 48 bytes.
  if (input.size() < kFixedSize || Get<uint32_t>(input, kVersion) != 1 || Get<uint32_t>(input, kMode) != 1 ||
      Get<uint32_t>(input, kSampler) >= telemetry.samplers.size()) {
    return sys::kErrorInvalidParameter;
  }
  const Sampler& sampler = telemetry.samplers[Get<uint32_t>(input, kSampler)];
  const size_t sets = Get<uint32_t>(input, kSets);
  const size_t selectionBytes = kWord * sampler.selectionCount;
  // A set is a header of 16 bytes, with the key in its first 8, followed by the data words. Three
  // data words give 16 + 24 = 40 bytes.
  const size_t stride = kSetHeader + kWord * sampler.dataCount;
  // Both lengths must match exactly. For 2 sets of 3 data words the output has to be 2 * (40 + 8)
  // = 96 bytes, although the answer fills only 80. This also ties the number of sets to the size
  // of the output before the answer is allocated.
  if (Get<uint32_t>(input, kVectors) != sampler.selectionCount || input.size() != kFixedSize + selectionBytes ||
      request.output.size() != sets * (stride + kSetSlack)) {
    return sys::kErrorInvalidParameter;
  }

  Bytes answer(sets * stride);
  // Sets beyond the sampler's keys stay zero, key included, but are still part of the answer.
  for (size_t set = 0; set < std::min(sets, sampler.keys.size()); ++set) {
    Put<uint64_t>(answer, set * stride, sampler.keys[set]);
    // The span ends with this set, so a selection with too many bits cannot run into the next one.
    PutSelectedWords(std::span(answer).subspan(set * stride + kSetHeader, stride - kSetHeader),
                     telemetry.regions.at(sampler.region), input.subspan(kSelections, selectionBytes), set);
  }
  return Answer(request, answer);
}

// An empty output asks for the size alone; otherwise the table is sent, and then the request must
// have no input. Two regions make 16 + 2 * 32 = 80 bytes.
sys::Error LegacyDiscovery(const Telemetry& telemetry, const Request& request) {
  constexpr size_t kHeader = 16, kCount = 8, kEntry = 32, kType = 4, kAddress = 8, kUnits = 16, kGuid = 20;
  Bytes table(kHeader + kEntry * telemetry.regions.size());
  Put<uint32_t>(table, kCount, static_cast<uint32_t>(telemetry.regions.size()));
  for (size_t index = 0; index < telemetry.regions.size(); ++index) {
    const size_t entry = kHeader + kEntry * index;
    Put<uint32_t>(table, entry + kType, telemetry.regions[index].entryType);
    Put<uint64_t>(table, entry + kAddress, StartAddress(index));
    Put<uint32_t>(table, entry + kUnits, SizeInUnits(telemetry.regions[index]));
    Put<uint32_t>(table, entry + kGuid, telemetry.regions[index].guid);
  }
  if (!request.output.empty()) return AnswerQuery(request, table);
  request.returned = static_cast<uint32_t>(table.size());
  return sys::kOk;
}

sys::Error LegacyRawRead(const Telemetry& telemetry, const Request& request) {
  // The length test is part of the loop condition, so input of another size skips the loop and
  // ends in the error below.
  for (size_t index = 0; request.input.size() == kWord && index < telemetry.regions.size(); ++index) {
    // Only the exact start of a region matches; an address inside one is refused.
    if (Get<uint64_t>(request.input, 0) == StartAddress(index)) return AnswerWords(request, telemetry.regions[index]);
  }
  return sys::kErrorInvalidParameter;
}

constexpr size_t kLegacySamplers = 2;
// Room for a field of 8 bytes and one info record of 40 bytes for each of the two samplers. Start
// requests must have the same length.
constexpr size_t kLegacyBlockSize = 88;

Bytes LegacySamplerMetaData(const Telemetry& telemetry) {
  constexpr size_t kFirstInfo = 8, kInfo = 40, kSelections = 16, kData = 24, kId = 32;
  Bytes answer(kLegacyBlockSize);
  Put<uint64_t>(answer, 0, telemetry.samplers.size());
  // A sampler beyond the second gets no record, and with fewer than two the unused records stay
  // zero. The records begin at bytes 8 and 48.
  for (size_t index = 0; index < std::min(kLegacySamplers, telemetry.samplers.size()); ++index) {
    const Sampler& sampler = telemetry.samplers[index];
    const size_t info = kFirstInfo + kInfo * index;
    Put<uint8_t>(answer, info, sampler.available);
    Put<uint64_t>(answer, info + kSelections, sampler.selectionCount);
    Put<uint64_t>(answer, info + kData, sampler.dataCount);
    Put<uint32_t>(answer, info + kId, sampler.id);
  }
  return answer;
}

sys::Error StartLegacySampler(const Access& access, const Request& request) {
  constexpr size_t kActive = 0, kSampler = 4;
  // Checked first so that the fields can be read, and so that the answer at the end is sure to fit
  // once the sampler has been entered as running.
  if (request.input.size() != kLegacyBlockSize || request.output.size() != kLegacyBlockSize) {
    return sys::kErrorInvalidParameter;
  }
  const auto index = Get<uint32_t>(request.input, kSampler);
  const auto& samplers = access->machine.telemetry.samplers;
  // Takes only a request marked active, for one of the first two samplers, and only if that one is
  // available.
  if (request.input[kActive] == 0 || index >= std::min(kLegacySamplers, samplers.size()) ||
      !samplers[index].available) {
    return sys::kErrorInvalidParameter;
  }
  const Bytes block(request.input.begin(), request.input.end());
  // A sampler that already runs keeps its first configuration, and the second start fails. The
  // stored block is echoed as the answer and later supplies the selections for LegacySampledData.
  return access->runningSamplers.emplace(index, block).second ? Answer(request, block) : sys::kErrorOperationAborted;
}

Bytes LegacySampledData(const Access& access) {
  constexpr size_t kHeader = 128, kSets = 5, kRecord = 136, kSelections = 24;
  const Telemetry& telemetry = access->machine.telemetry;
  // The size is fixed at 128 + 2 * 5 * 136 = 1488 bytes whatever runs. Records of samplers that
  // were not started stay zero.
  Bytes answer(kHeader + kLegacySamplers * kSets * kRecord);
  for (const auto& [index, block] : access->runningSamplers) {
    const Sampler& sampler = telemetry.samplers.at(index);
    for (size_t set = 0; set < std::min(kSets, sampler.keys.size()); ++set) {
      // Each sampler owns five records in a row. Set 2 of sampler 1 starts at 128 + 136 * (5 + 2)
      // = 1080.
      const auto record = std::span(answer).subspan(kHeader + kRecord * (kSets * index + set), kRecord);
      Put<uint64_t>(record, 0, sampler.keys[set]);
      // After the key, 128 bytes remain, so at most 16 selected words are written. The selections
      // run from byte 24 to the end of the stored block.
      PutSelectedWords(record.subspan(kWord), telemetry.regions.at(sampler.region),
                       std::span(block).subspan(kSelections), set);
    }
  }
  return answer;
}

sys::Error StopLegacySamplers(const Access& access) {
  // Empties the list and looks at what it held: stopping when nothing runs is an error, and one
  // stop ends both samplers.
  return std::exchange(access->runningSamplers, {}).empty() ? sys::kErrorOperationAborted : sys::kOk;
}

}  // namespace

sys::Error CurrentTelemetryDriver(Access& access, const Request& request) {
  constexpr uint32_t kPeriodicRead = 0x99984186;
  // Checked before the code is looked at, so a device opened for sharing gets this error even for
  // an unknown code. Only periodic reads accept a shared device.
  if (request.sharing != sys::Sharing::None && request.code != kPeriodicRead) return sys::kErrorAccessDenied;
  const Telemetry& telemetry = access->machine.telemetry;
  switch (request.code) {
    case 0x99984000:
      return AnswerSizeOf(request, CurrentDiscoveryTable(telemetry, request.deviceInterface));
    case 0x99984004:
      return AnswerQuery(request, CurrentDiscoveryTable(telemetry, request.deviceInterface));
    case 0x99984008:
      return CurrentRawRead(telemetry, request);
    case 0x99984088:
      return AnswerSizeOf(request, SamplerDiscoveryTable(telemetry));
    case 0x9998408C:
      return AnswerQuery(request, SamplerDiscoveryTable(telemetry));
    case kPeriodicRead:
      return PeriodicRead(access, request);
    default:
      return kErrorInvalidFunction;
  }
}

sys::Error LegacyTelemetryDriver(Access& access, const Request& request) {
  const Telemetry& telemetry = access->machine.telemetry;
  switch (request.code) {
    case 0x80280048:
      return LegacyDiscovery(telemetry, request);
    case 0x80280050:
      return LegacyRawRead(telemetry, request);
    case 0x80280058:
      return AnswerQuery(request, LegacySamplerMetaData(telemetry));
    case 0x80280060:
      return StartLegacySampler(access, request);
    case 0x80280068:
      return AnswerQuery(request, LegacySampledData(access));
    case 0x80280070:
      return StopLegacySamplers(access);
    default:
      return kErrorInvalidFunction;
  }
}

std::u16string DeviceInterfacePath(uint32_t index) {
  const std::string number = std::to_string(index);
  // The number consists of ASCII digits, so each char widens to the same character.
  return uR"(\\?\SIM#TELEMETRY#)" + std::u16string(number.begin(), number.end());
}

void InstallTelemetryDrivers(Machine& machine) {
  const Telemetry& telemetry = machine.telemetry;
  // A machine with neither driver gets no extra devices and no service.
  if (!telemetry.currentDriver && !telemetry.legacyDriver) return;
  if (telemetry.legacyDriver) {
    // A service that the machine already has under this name is kept, with its own state and path.
    machine.services.emplace(kLegacyTelemetryService, Service{.state = sys::ServiceState::Running});
  }
  // Built by count, because a null written in a plain literal would end the text and append
  // nothing.
  const std::u16string end(1, u'\0');
  const RegistryValues driverKey = {{u"DriverVersion", u"1.0" + end},
                                    {u"JHRInstallPath", telemetry.installPath.u16string() + end}};
  // Added behind the machine's own devices, whose node numbers therefore stay the same. On a
  // machine without devices these three become nodes 0, 1 and 2. Only the two telemetry devices
  // get a driver key, each with its own copy of the values.
  machine.devices.push_back({uR"(SIM\BUS\0)", u"Simulated system bus"});
  machine.devices.push_back({uR"(SIM\TELEMETRY\0)", u"Corvane(R) Telemetry Aggregator Consumer Driver", driverKey});
  machine.devices.push_back({uR"(SIM\TELEMETRY\1)", u"Corvane(R) ULV OVR Extension Provider", driverKey});
}

}  // namespace sim
