// The provider "kCPUPerformance": efficient frequency, scalability, voltage, current and P-state override of each
// logical processor from the hardware telemetry, its measured frequency, and the maximum non-turbo frequency.
//
// Telemetry and frequency sampling belong to the process. They start with the first refresh and end with the last
// object. Constructions, refreshes and destructions of all objects run one at a time, on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FreqLib.h"
#include "SampleTables.h"
#include "TorvikBase.h"

struct DecodedSampleRecord;

namespace Ovr {

class kCPUPerformance final : public TorvikBase {
 public:
  kCPUPerformance(IFramework* framework, const std::string& configuration);
  ~kCPUPerformance() override;

  void GetData(const std::string& path) override;

  // For when the module is unloaded and the process goes on: no thread may be left running the module's code.
  static void OnModuleUnload();

 private:
  friend struct PerformanceState;

  struct FreeRegisterList {
    void operator()(RegisterListNode* head) const;
  };
  using RegisterList = std::unique_ptr<RegisterListNode, FreeRegisterList>;

  struct FreeSamples {
    void operator()(DecodedSampleRecord* records) const;
  };
  struct Samples {
    std::unique_ptr<DecodedSampleRecord, FreeSamples> records;
    size_t count = 0;
  };

  using Cores = nlohmann::json::array_t;

  // CpuPerformance.cpp: the object's life and the refresh.
  void Init();
  bool JoinInstances();
  void LeaveInstances();
  [[nodiscard]] CpuList CollectCpuIndices() const;
  [[nodiscard]] CpuList AllProcessors() const;
  static void ResetCoreFields(nlohmann::json& document);

  // RegisterList.cpp. Null when memory runs out.
  static RegisterList BuildRegisterList();
  static RegisterList CopyRegisterList(const RegisterListNode* head);
  static void FreeRegisterListCopy();

  // Telemetry.cpp. The caller holds the update lock.
  void PrepareTelemetry();
  static bool AcquireTelemetry();
  static void ReleaseTelemetry();
  void BuildSampleNameList();
  void BuildSampleCpuMap();
  [[nodiscard]] std::optional<CoreFrequencies> ReadCoreFrequencies() const;
  static std::optional<Samples> ReadSamples(const std::vector<std::string>& names);
  // Fills the fields of the `reported` processors only.
  void CaptureTelemetry(Cores& cores, const CpuList& reported) const;
  void DecodeSampleRecords(const Samples& samples, Cores& cores, const std::vector<bool>& reported) const;

  // FrequencySampling.cpp
  bool StartFrequencySampling();
  bool RunStartSequence();
  static void WaitForSamplingStart();
  static Status_t StartFrequencyLibrary(const FrequencyLibraryConfig* config);
  static Status_t StopFrequencyLibrary();
  static Status_t RestartFrequencyLibrary(const FrequencyLibraryConfig* config);
  static Status_t ReadFrequency(CoreFrequencyRequest* request);
  static void UnregisterPowerEvent(uint32_t& error);
  static void StopPowerEvents(uint32_t& error);
  static void StopSampling(uint32_t& error);
  static void OnPowerEvent(uint32_t events);

  // FrequencyCapture.cpp
  bool CaptureCoreFrequencies(nlohmann::json& document) const;

  RegisterList m_RegisterList;
  uint32_t m_EventError = 0;
  std::vector<std::string> m_SampleNames;
  SampleCpuMap m_SampleCpuMap;
  bool m_SampleCpuMapIncomplete = false;  // it was built without a telemetry read that it needed
  bool m_Initialised = false;             // counted in LiveInstanceCount
  bool m_TelemetryUser = false;           // counted in TelemetryUserCount
};

}  // namespace Ovr
