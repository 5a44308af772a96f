// Registers as plain values, and the ones that several libraries read. The rules of RegisterAccess.h apply.
#pragma once

#include <cstdint>

#include "Bits.h"
#include "RegisterAccess.h"

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// After a failure the output is untouched.
Status_t ReadCpuidLeaf(uint32_t processor, uint32_t leaf, uint32_t subleaf, CpuidRegisters& registers);
Status_t ReadMsrValue(uint32_t processor, uint32_t msr, uint64_t& value);
Status_t WriteMsrValue(uint32_t processor, uint32_t msr, uint64_t value);

constexpr BitField kLowWord = {0, 31};
constexpr BitField kHighWord = {32, 63};

// The signature in EAX, and the feature flags.
constexpr uint32_t kLeafFeatures = 1;

constexpr uint32_t kMsrPlatformInfo = 0xCE;
constexpr BitField kMaxNonTurboRatio = {8, 15};
constexpr BitField kMinimumRatio = {40, 47};

constexpr uint32_t kMsrPerformanceStatus = 0x198;
constexpr BitField kCurrentRatio = {8, 14};

// The host bridge holds the base of its register window (MCHBAR), with an enable flag in bit 0.
constexpr uint32_t kHostBridge = PciAddress(0, 0, 0);
constexpr uint32_t kMchBarOffset = 0x48;
constexpr uint64_t kMchBarEnabled = Bit(0);
