// The CPU thermal library's register numbers and constants, by the names that override them. For that library only.
#pragma once

#include <array>
#include <cstdint>

#include "RegisterList.h"

namespace thermal {

// "MSR_PERF_RATIO_STATUS" has no slot: a list may name it, to no effect.
inline constexpr std::array<RegisterKey, 87> kRegisterKeys = {{
    {"DRVO_MCHBAR_OFFSET", 0x48},
    {"GTMMBAR_OFFSET", 0x10},
    {"MSR_RING_RATIO_LIMIT", 0x620},
    {"MSR_RING_PERF_STATUS", 0x621},
    {"MSR_PACKAGE_POWER_SKU_UNIT", 0x606},
    {"MSR_IA32_TEMP_OFFSET", 0x1A2},
    {"MSR_TURBO_RATIO_LIMIT", 0x1AD},
    {"MSR_PACKAGE_TEMP", 0x1B1},
    {"MSR_IA32_PERF_STS", 0x198},
    {"", 0x196},
    {"MSR_PLATFORM_INFO", 0xCE},
    {"MSR_TURBO_ACTIVATION_RATIO", 0x64C},
    {"MSR_CONFIG_TDP_CONTROL", 0x64B},
    {"MSR_TURBO_POWER_LIMIT", 0x610},
    {"MMIO_MAILBOX_IN", 0x5DA4},
    {"MMIO_MAILBOX_OUT", 0x5DA0},
    {"MSR_CLK_MOD", 0x19A},
    {"MSR_THERM_STS", 0x19C},
    {"MSR_PERF_CTL", 0x199},
    {"MSR_PACKAGE_POWER_SKU", 0x614},
    {"MSR_CONFIG_TDP_NOMINAL", 0x648},
    {"MSR_CONFIG_TDP_LEVEL1", 0x649},
    {"MSR_CONFIG_TDP_LEVEL2", 0x64A},
    {"MMIO_MCHBAR_PCU", 0x5980},
    {"MMIO_MCHBAR_PCU_NEW", 0x5880},
    {"MMIO_RP_STATE_LIMITS", 0x5994},
    {"MMIO_RP_STATE_CAP", 0x5998},
    {"MMIO_TURBO_POWER_LIMIT_1", 0x59A0},
    {"MMIO_TURBO_POWER_LIMIT_2", 0x59A4},
    {"GFX_PLL_FREQUENCY_DRUVO", 100},
    {"GFX_PLL_CLOCK_DEV", 6},
    {"MMIO_L4_CACHE_TEM_OFFSET", 0x594C},
    {"PACKEGE_POWER_LIMIT1_INDEX", 0x1A},
    {"MSR_PACKAGE_RAPL_PERF_STATUS", 0x613},
    {"MSR_VR_MISC_CONFIG_OFFSET", 0x603},
    {"MSR_IA_PERF_LIMIT_REASONS", 0x690},
    {"MSR_GT_PERF_LIMIT_REASONS", 0x6B0},
    {"MSR_RING_CLIP_REASON", 0x6B1},
    {"MMIO_CURRENT_PSTATE_DRUVO_OFFSET", 0x5948},
    {"MSR_MISC_EN", 0x1A0},
    {"MSR_PLATFORM_POWER_LIMIT", 0x615},
    {"PLATFORM_POWER_LIMIT_PECI_INDEX", 0x39},
    {"MSR_ICCMAX", 0x601},
    {"ICCMAX_PECI_INDEX", 0xF},
    {"TEMPERATURE_TARGET", 0x1A2},
    {"MBI_PUNIT", 4},
    {"DIGITAL_THERM_SENSOR_CTRL", 0xB0},
    {"THERMOMETER_READ_REGISTER", 0xB1},
    {"PUNIT_GPU_FREQ_STATUS", 0xD8},
    {"CCK_PORT", 0x14},
    {"CCK_REGISTER", 8},
    {"PP0_POWER_LIMIT", 0},
    {"PP1_POWER_LIMIT", 0},
    {"MSR_SYSTEM_TURBO_POWER_LIMIT", 0x65C},
    {"PLATFORM_POWER_LIMIT_PECI_INDEX_2", 0x3C},
    {"MSR_PLATFORM_POWER_4", 0x601},
    {"PKG_HDC_CONFIG_CTL", 0x652},
    {"MISC_PWR_MGMT", 0x1AA},
    {"IA32_PM_ENABLE", 0x770},
    {"IA32_HWP_CAPABILITIES", 0x771},
    {"MMIO_TEMP_VALUE", 0x70F4},
    {"GFXFREQ_LEVELS_MMIO", 0x708C},
    {"MMIO_IA_CLIP_CAUSE", 0x70B0},
    {"MMIO_GT_CLIP_CAUSE", 0x138184},
    {"IA32_HWP_REQUEST", 0x774},
    {"MSR_PACKAGE_THERMAL_MARGIN", 0x1A1},
    {"MSR_TEMPERATURE_TARGET", 0x1A2},
    {"IAVR_SHIFT", 5},
    {"IAVR_MASK", 0x1F},
    {"GTVR_SHIFT", 20},
    {"GTVR_MASK", 0x1F},
    {"SAVR_SHIFT", 0},
    {"SAVR_MASK", 0x1F},
    {"GTUVR_SHIFT", 15},
    {"GTUVR_MASK", 0x1F},
    {"VRCLR_SHIFT", 10},
    {"VRCLR_MASK", 0x1F},
    {"HWIMON_DIS_SHIFT", 31},
    {"HWIMON_DIS_MASK", 1},
    {"SVID_DIS_SHIFT", 30},
    {"SVID_DIS_MASK", 1},
    {"PSYS_DIS_SHIFT", 31},
    {"PSYS_DIS_MASK", 1},
    {"VR_ADDRESS_SHIFT", 16},
    {"MSR_TURBO_RATIO_LIMIT_CORES", 0x1AE},
    {"MSR_NIMBO_TURBO_RATIO_LIMIT", 0x650},
    {"MSR_NIMBO_TURBO_RATIO_LIMIT_CORES", 0x651},
}};

using RegisterRecord = std::array<uint32_t, kRegisterKeys.size()>;

// The slots that the algorithms read.
constexpr size_t kSlotMchBarOffset = SlotOf(kRegisterKeys, "DRVO_MCHBAR_OFFSET");
// A slot is the position of a name in kRegisterKeys, and Slot() uses the same position in the
// record of numbers in use. Looking the names up at compile time keeps the slots right when
// entries are inserted or moved. The number itself, 0x606 by default, must be fetched through
// Slot() so that an override takes effect.
constexpr size_t kSlotPowerUnits = SlotOf(kRegisterKeys, "MSR_PACKAGE_POWER_SKU_UNIT");
// Read on processor 0, and just when turbo is supported. The efficient cores' ratios come from a
// constant in Ratios.cpp instead of a slot, so a register list does not move that read.
constexpr size_t kSlotTurboRatios = SlotOf(kRegisterKeys, "MSR_TURBO_RATIO_LIMIT");
constexpr size_t kSlotPerformanceStatus = SlotOf(kRegisterKeys, "MSR_IA32_PERF_STS");
// One register supplies both the highest non-turbo ratio and the minimum ratio.
constexpr size_t kSlotPlatformInfo = SlotOf(kRegisterKeys, "MSR_PLATFORM_INFO");
// An MSR number whose 64-bit value carries PL1 and PL2 together, so a single override moves both
// limits.
constexpr size_t kSlotPackageLimit = SlotOf(kRegisterKeys, "MSR_TURBO_POWER_LIMIT");
// The value has the same layout as the package limit, but it is read for the standard algorithms
// alone; the others get STATUS_FAILURE before any register access.
constexpr size_t kSlotSystemLimit = SlotOf(kRegisterKeys, "MSR_SYSTEM_TURBO_POWER_LIMIT");
// This slot and the next hold offsets from the memory-mapped base in mchBar, not MSR numbers. They
// belong with ReadMmioWord; given to ReadRegister, 0x59A0 would be taken for an MSR.
constexpr size_t kSlotMmioLimit1 = SlotOf(kRegisterKeys, "MMIO_TURBO_POWER_LIMIT_1");
// By default this is four bytes after the first limit, 0x59A4 against 0x59A0. The two are separate
// slots, so overriding one leaves the other where it was, and a list that moves the pair must name
// both.
constexpr size_t kSlotMmioLimit2 = SlotOf(kRegisterKeys, "MMIO_TURBO_POWER_LIMIT_2");

}  // namespace thermal
