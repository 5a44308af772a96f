// The description of a simulated machine: what a machine file says, and what else a test may want to vary.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SystemCounters.h"
#include "SystemPower.h"
#include "SystemProcessors.h"
#include "SystemServices.h"

namespace sim {

// What is not listed reads as zero; what is listed without a value fails.
struct Registers {
  std::map<std::pair<uint32_t, uint32_t>, std::optional<std::array<uint32_t, 4>>> cpuid;  // {leaf, subleaf}: EAX..EDX
  std::map<uint32_t, std::optional<uint64_t>> msr;
};

struct Processor {
  uint32_t package = 0;
  uint32_t core = 0;
  uint32_t group = 0;
  // What a measurement finds. The driver's paired measurement needs the counter's event selector programmed.
  // Unless they are listed, MSRs 0xE8 and 0xE7 count with the simulator's clock, at this and at the non-turbo rate.
  uint32_t mhz = 0;
  std::deque<uint32_t> nextMhz;  // the next paired measurements find these first
  uint32_t utilization = 0;
  Registers registers;  // win over the machine's; MSR writes land here
};

struct Region {
  uint32_t guid = 0;
  std::vector<uint64_t> words;
  uint32_t deviceInterface = 0;  // current driver: which interface offers it
  uint32_t entryType = 0;        // legacy driver: the type of its table entry
};

struct Sampler {
  uint32_t id = 0;
  size_t region = 0;  // selection bit n is word n of this region
  // Sample set k has key k of this list, and holds the selected words in the order of their bits, each plus k.
  std::vector<uint64_t> keys;
  uint32_t selectionCount = 8;
  uint32_t dataCount = 16;
  bool available = true;
};

struct Telemetry {
  bool currentDriver = false;
  bool legacyDriver = false;  // Boot registers its service as running, unless the machine already lists it
  uint32_t deviceInterfaces = 1;
  std::filesystem::path installPath;  // Boot adds a device node for each driver description, pointing here
  std::vector<Region> regions;
  std::vector<Sampler> samplers;
  bool holdPeriodicRequests = false;  // they block until this is cleared or they are cancelled
};

struct Service {
  sys::ServiceState state = sys::ServiceState::Stopped;
  std::deque<sys::ServiceState> nextStates;  // each query first moves the service to the next of these
  uint32_t waitHintMs = 0;
  std::u16string imagePath;  // the service starts only if this is among the machine's files
};

// Values in their order of enumeration. The data is stored as it stands: add the terminating zero to have one.
using RegistryValues = std::vector<std::pair<std::u16string, std::u16string>>;

struct DeviceNode {
  std::u16string id;
  std::u16string description;
  RegistryValues driverKey;
};

struct Adapter {
  std::u16string description;
  uint32_t luidHigh = 0;
  uint32_t luidLow = 0;
  sys::PciLocation location;
};

// The module's file, as the loader and the version functions see it. Narrow texts are in Latin-1.
struct ModuleFile {
  std::string path = R"(C:\Host\TorvikProvider.dll)";
  // Sub-block name to bytes. Without any, the file has no version resource.
  std::map<std::string, std::string> versionResource;
};

struct Machine {
  Registers registers;
  std::vector<Processor> processors;  // in logical order, so with ascending groups
  bool coreRecordsFirst = false;      // otherwise each package's record comes before those of its cores
  Telemetry telemetry;

  // The register-access device opens while the service "WVX-Driver" runs. At first that is not even registered.
  std::map<std::u16string, Service> services;
  std::set<std::u16string> files = {uR"(C:\Windows\System32\drivers\WVX-Driver.sys)"};
  std::map<std::u16string, RegistryValues> registry;  // by path below the local-machine hive
  std::vector<DeviceNode> devices;

  std::map<std::string, std::vector<uint8_t>> acpiTables;  // Boot adds no table
  uint16_t timerPort = 0;                                  // when set, a paired measurement on another port fails
  // 32-bit words by {address word, offset} and by physical address. Bytes that are not listed stay as they were.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> pci;
  std::map<uint64_t, uint32_t> memory;

  // Instances by {object, counter}; a path's instance pattern picks among them, and one that picks none has no data.
  // Unless it is listed, {"Processor", "% Processor Time"} gives every processor's utilisation and then "_Total".
  // A counter has no data before its query has been collected twice.
  std::map<std::pair<std::string, std::string>, std::vector<sys::CounterItem>> counters;
  std::vector<Adapter> adapters;
  uint64_t totalMemory = 0;
  uint64_t availableMemory = 0;

  sys::ProcessorPower power;
  sys::WmiAnswer wmi;

  std::optional<std::filesystem::path> executable;  // debug.conf and the residency file lie beside it
  ModuleFile module;
};

// Shorthand for machines whose CPUID leaves agree with their processors.
enum class TopologyLeaf { Legacy, ExtendedB, Extended1F };

constexpr uint32_t kPerformanceCore = 0x40;
constexpr uint32_t kEfficientCore = 0x20;

struct CoreSet {
  uint32_t count = 1;
  uint32_t threads = 1;
  uint32_t type = 0;  // the code in CPUID leaf 0x1A; any other than 0 makes the machine hybrid
  uint32_t package = 0;
  bool lowPower = false;  // without a third-level cache
};

struct Layout {
  std::vector<CoreSet> cores;    // in logical order, a core's threads next to each other
  uint32_t signature = 0x70F21;  // CPUID leaf 1 EAX; this one names no platform
  TopologyLeaf topology = TopologyLeaf::Extended1F;
  uint32_t groupSize = sys::kProcessorsPerGroup;
};

// Processor n runs at 2000 + 25 x (n mod 100) MHz and is (3 + 4n) mod 100 percent busy. Throttling and turbo are
// supported and nothing is throttled. Ratios: minimum 4, non-turbo 20, turbo 50 down to 43, current 18.
// The machine has an ACPI table "FACP" that names its timer port, and no PCI data.
Machine MakeMachine(const Layout& layout);

// Throws std::runtime_error, saying what is wrong and where.
Machine LoadMachineFile(const std::filesystem::path& file);

}  // namespace sim
