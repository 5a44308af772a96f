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

  static void TearDownPlatform() {
    Ovr::TorvikBase::ReleaseSharedState();
    EXPECT_EQ(sim::OpenHandles(), 0U);
    EXPECT_EQ(sim::StaleHandleUses(), 0U);
  }

  static void Boot(sim::Machine machine) {
    TearDownPlatform();
    sim::Boot(std::move(machine));
    osInitProcessorGroupTable();
  }

  static sim::Machine Shipped(const std::string& name) { return sim::LoadMachineFile(ShippedMachineFile(name)); }

  template <class T>
  Provider Make(FakeFramework* host = nullptr) {
    return std::make_unique<Ovr::ProviderBase>(std::make_unique<T>(host != nullptr ? host : &m_Host, "{}"));
  }

  static Json Get(const Provider& provider, const std::string& path = "") {
    return Json::parse(provider->GetData(path));
  }

  // One field of every element of "Core".
  static Json Column(const Json& document, const char* field) {
    Json column = Json::array();
    for (const Json& core : document.at("Core")) column.push_back(core.is_null() ? Json() : core.at(field));
    return column;
  }

  static bool Resume() { return sim::SendToWindow(kPowerBroadcast, kResumed).has_value(); }

  FakeFramework m_Host;
};
