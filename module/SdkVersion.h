// The version of the framework SDK that the module is built against. The module's own is in its version resource.
#pragma once

#include <array>
#include <cstdint>

constexpr std::array<uint16_t, 4> kSdkVersion = {2, 2, 10204, 7};
