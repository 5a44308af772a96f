// The graphics kernel's calls in gdi32.dll and their structures, for which MinGW has no header.
// Each call takes one structure and returns an NTSTATUS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sys::graphics {

// D3DKMT_ADAPTERINFO
struct AdapterInfo {
  uint32_t adapter;
  uint32_t luidLow;
  uint32_t luidHigh;
  uint32_t sourceCount;
  uint32_t precisePresentRegionsPreferred;
};
static_assert(sizeof(AdapterInfo) == 20);

constexpr uint64_t kIncludeComputeOnly = 1;

// D3DKMT_ENUMADAPTERS3. Without an array it only counts.
struct EnumAdapters {
  static constexpr const char* kThunk = "D3DKMTEnumAdapters3";
  uint64_t filter;
  uint32_t count;
  AdapterInfo* adapters;
};
static_assert(sizeof(EnumAdapters) == 24 && offsetof(EnumAdapters, adapters) == 16);

// D3DKMT_QUERYADAPTERINFO
struct QueryAdapterInfo {
  static constexpr const char* kThunk = "D3DKMTQueryAdapterInfo";
  uint32_t adapter;
  uint32_t type;
  void* data;
  uint32_t size;
};
static_assert(sizeof(QueryAdapterInfo) == 24 && offsetof(QueryAdapterInfo, data) == 8);

// D3DKMT_ADAPTERADDRESS
struct AdapterAddress {
  static constexpr uint32_t kType = 6;
  uint32_t bus;
  uint32_t device;
  uint32_t function;
};
static_assert(sizeof(AdapterAddress) == 12);

// D3DKMT_DRIVER_DESCRIPTION
struct DriverDescription {
  static constexpr uint32_t kType = 65;
  std::array<char16_t, 4096> text;
};
static_assert(sizeof(DriverDescription) == 8192);

// D3DKMT_CLOSEADAPTER
struct CloseAdapter {
  static constexpr const char* kThunk = "D3DKMTCloseAdapter";
  uint32_t adapter;
};
static_assert(sizeof(CloseAdapter) == 4);

}  // namespace sys::graphics
