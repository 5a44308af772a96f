// What the tests of the platform libraries share.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "RegisterList.h"
#include "Simulator.h"
#include "Status.h"

#define EXPECT_OK(call) EXPECT_EQ(call, STATUS_SUCCESS)
#define ASSERT_OK(call) ASSERT_EQ(call, STATUS_SUCCESS)

constexpr uint32_t kCpuidRequest = 0x80240000;
constexpr uint32_t kReadMsrRequest = 0x80240040;
constexpr uint32_t kWriteMsrRequest = 0x80244080;
constexpr uint32_t kMeasureRequest = 0x8024009C;
constexpr uint32_t kMmioRequest = 0x8024017C;

constexpr uint64_t kMchBar = 0xFED10000;

using Words = std::array<uint32_t, 4>;

// Cores with one thread each.
sim::Machine PlainMachine(uint32_t processors = 4);
// The same, with the PCI data and the register window that the base clock is read from.
sim::Machine MachineWithBaseClock(uint32_t khz = 100'000, uint32_t processors = 4);
void BootMachine(sim::Machine machine);

// For all processors. Without a value, the register fails.
void SetMsr(uint32_t msr, std::optional<uint64_t> value);
void SetMsrOf(uint32_t processor, uint32_t msr, std::optional<uint64_t> value);

RegisterListNode Override(std::string_view name, uint32_t value, RegisterListNode* next = nullptr);

sys::GroupAffinity ThreadAffinity();

// No handle is open and no trace module is registered.
void ExpectNothingLeft();
