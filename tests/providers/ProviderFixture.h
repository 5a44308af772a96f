// Runs providers on the simulator the way the factory does, and checks that they leave nothing open.
#pragma once

#include <gmock/gmock.h>

#include <memory>

#include "CpuPerformance.h"
#include "CpuPerformanceInfo.h"
#include "FakeFramework.h"
#include "OsProcessors.h"
#include "ProviderBase.h"
#include "ShippedMachines.h"
#include "Simulator.h"

using Json = nlohmann::json;
using Provider = std::unique_ptr<Ovr::ProviderBase>;

constexpr uint32_t kPowerBroadcast = 0x218;
constexpr uintptr_t kResumed = 18;

class ProviderFixture : public testing::Test {
 protected:
  void TearDown() override { TearDownPlatform(); }

  // Boot calls this too, so a test that boots twice also has its earlier machine checked. The
  // shared state goes first because a handle that it still held would count as open.
  static void TearDownPlatform() {
    Ovr::TorvikBase::ReleaseSharedState();
    EXPECT_EQ(sim::OpenHandles(), 0U);
    EXPECT_EQ(sim::StaleHandleUses(), 0U);
  }

  // The order matters: the old machine's state is released and counted before the simulator
  // replaces that machine, and the processor group table is built last, from the new one.
  static void Boot(sim::Machine machine) {
    TearDownPlatform();
    sim::Boot(std::move(machine));
    osInitProcessorGroupTable();
  }

  static sim::Machine Shipped(const std::string& name) { return sim::LoadMachineFile(ShippedMachineFile(name)); }

  // Without a host the provider reports to m_Host. The wrapper owns the new T, and the test owns
  // the wrapper, so a provider kept in a local variable is gone before TearDown counts handles.
  template <class T>
  Provider Make(FakeFramework* host = nullptr) {
    return std::make_unique<Ovr::ProviderBase>(std::make_unique<T>(host != nullptr ? host : &m_Host, "{}"));
  }

  static Json Get(const Provider& provider, const std::string& path = "") {
    return Json::parse(provider->GetData(path));
  }

  // One field of every element of "Core".
  static Json Column(const Json& document, const char* field) {
    // An element that is null stays null in the column, so positions still match: [null, {"X": 5}]
    // gives [null, 5] for "X".
    Json column = Json::array();
    for (const Json& core : document.at("Core")) column.push_back(core.is_null() ? Json() : core.at(field));
    return column;
  }

  static bool Resume() { return sim::SendToWindow(kPowerBroadcast, kResumed).has_value(); }

  static sim::Machine FourCores() { return sim::MakeMachine({.cores = {{.count = 4}}}); }

  // Two neural processing units and a graphics adapter, listed out of order.
  static sim::Machine TwoNpus() {
    constexpr int64_t kGiB = int64_t{1} << 30;
    sim::Machine machine = FourCores();
    machine.adapters = {
        {u"Second NPU", 0, 2, {0, 11, 0}}, {u"Graphics", 0, 3, {0, 2, 0}}, {u"First NPU", 0, 1, {0, 11, 0}}};
    // The last part of the name matches the adapter's own 1 or 2 above. Every figure differs: 11
    // and 12 belong to the first unit, 21 and 22 to the second, so a mixed-up adapter, engine or
    // memory kind shows in the result.
    const std::u16string first = u"luid_0x00000000_0x00000001_";
    const std::u16string second = u"luid_0x00000000_0x00000002_";
    machine.counters[{"GPU Engine", "Utilization Percentage"}] = {
        {first + u"3D", 11}, {first + u"Copy", 12}, {second + u"3D", 21}, {second + u"Copy", 22}};
    machine.counters[{"GPU Adapter Memory", "Dedicated Usage"}] = {{first, 1 * kGiB}, {second, 2 * kGiB}};
    machine.counters[{"GPU Adapter Memory", "Shared Usage"}] = {{first, 3 * kGiB}, {second, 4 * kGiB}};
    machine.counters[{"GPU Adapter Memory", "Total Committed"}] = {{first, 5 * kGiB}, {second, 6 * kGiB}};
    return machine;
  }

  // An element of "NPU", with the figures in GiB.
  static Json Npu(Json name, Json compute, Json copy, Json dedicated, Json shared, Json committed) {
    return {{"Name", name},
            {"ComputeEngineUtilization", compute},
            {"CopyEngineUsage", copy},
            {"DedicatedMemoryUsage", dedicated},
            {"SharedMemoryUsage", shared},
            {"TotalMemoryCommitted", committed}};
  }

  // Belongs to the fixture, so it outlives providers that are local to a test body.
  FakeFramework m_Host;
};
