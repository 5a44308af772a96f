// The base of every provider. The first one to be constructed starts the platform libraries for the whole process,
// and they stay up until it exits. When that start fails the provider is constructed all the same and reports null
// values, and the next construction tries again.
//
// Providers may be constructed, refreshed and destroyed on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformFacts.h"
#include "ProviderDelegate.h"
#include "TopologyLib.h"
#include "WinPerfCounter.h"

struct RegisterListNode;

namespace Ovr {

struct PerfCounterSpec {
  std::string instance;  // a pattern such as "*copy*"
  std::string object;
  std::string counter;
};

class TorvikBase : public ProviderDelegate {
 public:
  TorvikBase(IFramework* framework, const SchemaMap& schemas, const std::string& configuration);

  void GetData(const std::string& path) override;
  std::string ExecuteCommand(const std::string& path, const std::string& arguments) override;

  // Reads one counter into the document. For "GPU", "VPU" and "NPU", each device fills an element of the array of that
  // name; for "System", a single record fills the member named like it, or `metricName` when it has no name.
  // False for any other category, and when the counter gives nothing.
  virtual bool CapturePerfCounters(const std::string& category, const PerfCounterSpec& spec, nlohmann::json& document,
                                   std::string& metricName);

  // Stops the platform libraries. No provider may be at work.
  static void ReleaseSharedState();
  // The same when the other threads are dead: whatever one of them left locked is left as it is.
  static void OnProcessExit();

 protected:
  [[nodiscard]] static bool IsInitialised();
  [[nodiscard]] static int32_t LogicalProcessorCount();
  // Empty until the shared state is up, and constant from then on.
  [[nodiscard]] static const PlatformFacts& Platform();

  // Reads a counter, of the devices of `deviceType` if there is one, and shows the records to `use`. The one counter
  // object serves providers with different update locks, so all of this happens under a lock of its own.
  // False when there are no records.
  static bool ReadPerfCounter(const PerfCounterSpec& spec, const std::optional<std::string>& deviceType,
                              const std::function<void(std::span<const PerfCounterRecord>)>& use);

  // The error's text when the document cannot be serialised, which is how invalid UTF-8 shows. Running out of memory
  // is no such error, and goes on as an exception.
  [[nodiscard]] static std::optional<std::string> FindEncodingError(const nlohmann::json& document);

  // For a refresh that builds its document aside, so that one that fails midway leaves the last one in place: puts it
  // in place whole. The caller holds the update lock.
  void ReplaceDataDocument(nlohmann::json document) noexcept;

  // These read this object's processor details, which are filled only if it was the one that started the libraries.
  [[nodiscard]] int32_t GetLogicalCpuCount() const;
  // The cores of one package, or of all for a negative number.
  [[nodiscard]] int32_t GetCpuCountInGroup(int32_t package) const;
  [[nodiscard]] bool HasSmt() const;
  [[nodiscard]] int32_t GetCpuIndexAt(int32_t position) const;

 private:
  using CoreTypeRecords = std::span<CoreTypeStruct* const>;

  void StartSharedState();
  bool RunStartSteps();
  void ReadProcessorDetails();
  bool DescribeCores();
  void BuildSiblingList(CoreTypeRecords records);
  [[nodiscard]] CoreTypeEntry MakeCoreTypeEntry(size_t position, CoreTypeRecords records) const;

  static void DetectPlatform();
  [[nodiscard]] static std::string_view LookupPlatformCodeName(std::string_view signature);

  ProcDetails m_ProcDetails{};
  uint32_t m_IsHybrid = 0;
  RegisterListNode* m_ThermalRegisterList = nullptr;
  // By first-thread position, the core's second thread if it has one.
  std::vector<std::optional<int32_t>> m_Siblings;
};

}  // namespace Ovr
