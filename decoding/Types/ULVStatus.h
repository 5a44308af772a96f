// The outcome of an operation of the telemetry wrapper, the consumer library or the aggregator parser.
#pragma once

#include <cstdint>

using ULVStatus = uint32_t;

constexpr ULVStatus kULVSuccess = 1;
constexpr ULVStatus kULVInvalidParameter = 2;
constexpr ULVStatus kULVNoMemory = 3;
constexpr ULVStatus kULVNothingFound = 4;
constexpr ULVStatus kULVFailure = 5;
constexpr ULVStatus kULVSelectionsNotSupported = 6;
constexpr ULVStatus kULVSamplerInUse = 7;
constexpr ULVStatus kULVTooManySampledWords = 12;
constexpr ULVStatus kULVDecoderFileNotFound = 17;
constexpr ULVStatus kULVInterfaceNotOpenable = 18;
