// The implementation of WinPerfCounter. For this library only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DebugTrace.h"
#include "SystemCounters.h"
#include "WinPerfCounter.h"

class PerformanceCounter final : public WinPerfCounter {
 public:
  Status_t InitPerfCounterlib() override;
  Status_t UnInitPerfCounterlib() override;
  PerfCounterRecord* GetPerfCounterData(std::string_view object, std::string_view counter, std::string_view instance,
                                        std::string_view deviceType, uint64_t& count) override;
  PerfCounterRecord* GetPerfCounterData(std::string_view category, std::string_view counter, uint64_t& count) override;
  PerfCounterRecord* GetPerfCounterData(std::string_view category, std::string_view counter, std::string_view instance,
                                        uint64_t& count) override;
  Status_t FreePerfCounterData(PerfCounterRecord* records) override;
  Status_t GetSystemMemoryUsage(std::string& usage) override;
  ~PerformanceCounter() override;

 private:
  using Items = std::vector<sys::CounterItem>;
  using CounterCache = std::map<std::string, sys::Counter>;  // by path

  // The adapters of one kind.
  struct DeviceMap {
    sys::PciLocation location;
    std::map<std::string, std::string> luidByName;
  };

  struct DeviceCounter {
    std::string_view object;
    std::string_view counter;
    std::string_view instance;
  };

  // What a read traces when the system refuses the size of the values (null: nothing), or there is no room for them.
  struct ReadMessages {
    const char* noSize;
    const char* noMemory;
  };

  // PerformanceCounter.cpp
  PerfCounterRecord* ProcessPerfCounter(std::string_view category, std::string_view counter, std::string_view instance,
                                        uint64_t& count);
  Status_t GetperfCounterInstance(const std::string& path, uint64_t& count);
  static CounterCache::iterator KeepCounter(CounterCache& cache, const std::string& path, sys::Handle query,
                                            sys::Counter counter);
  Status_t CollectItems(sys::Handle query, sys::Handle counter, const ReadMessages& messages, Items& items) const;
  void ReplaceRecords(size_t count);
  // Cut after the second decimal.
  static double ToGibibytes(float bytes);

  // Adapters.cpp
  Status_t InitializeDeviceCache();
  Status_t LoadAdapterEnumerator();
  Status_t EnumerateAdapters(DeviceMap& devices);

  // DeviceCounters.cpp
  uint64_t ReadDevices(DeviceMap& devices, DeviceCounter wanted, bool hasNpuEngines);
  bool ReadDevice(const std::string& name, const std::string& luid, const DeviceCounter& wanted,
                  PerfCounterRecord& record);
  bool ReadAfterEnumeration(DeviceMap& devices, const DeviceCounter& wanted, PerfCounterRecord& record);
  Status_t GetCachedCounterData(const std::string& luid, const DeviceCounter& wanted, Items& items);
  void CleanupGPUNPUQueries();

  TraceModule m_Trace;
  std::unique_ptr<PerfCounterRecord[]> m_Records;

  // Counters stand after their queries, so that they are given up first.
  sys::CounterQuery m_Query;
  CounterCache m_CategoryCounters;
  std::map<std::string, sys::CounterQuery> m_DeviceQueries;  // by LUID text
  CounterCache m_DeviceCounters;

  sys::GraphicsLibrary m_GraphicsLibrary;
  sys::Handle m_AdapterEnumerator = nullptr;
  // The processor's own graphics and NPU always sit at these addresses.
  DeviceMap m_GpuDevices = {.location = {.bus = 0, .device = 2, .function = 0}};
  DeviceMap m_NpuDevices = {.location = {.bus = 0, .device = 11, .function = 0}};
  bool m_DeviceCacheReady = false;
};
