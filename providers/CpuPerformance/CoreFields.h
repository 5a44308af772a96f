// The member names of the performance provider's data document.
#pragma once

namespace Ovr::Field {

constexpr const char* kCore = "Core";
constexpr const char* kMaxNonTurboFrequency = "MaxNonTurboFrequency";

// Of each element of "Core".
constexpr const char* kScalability = "CoreScalabilityRatio";
constexpr const char* kEfficientFrequency = "IAEfficientFrequency";
constexpr const char* kFrequency = "Frequency";
constexpr const char* kVoltage = "Voltage";
constexpr const char* kCurrent = "Current";
constexpr const char* kPsOverride = "PsOverride";

}  // namespace Ovr::Field
