// Processor power information and WMI.
#pragma once

#include <cstdint>
#include <string>

#include "SystemTypes.h"

namespace sys {

struct ProcessorPower {
  uint32_t maximumMhz = 0;
  uint32_t currentMhz = 0;
};

// Asks for the records of all processors, 24 bytes each, in a buffer of `bufferBytes`, and gives the first.
Error GetFirstProcessorPower(uint32_t bufferBytes, ProcessorPower& power);

enum class WmiStep { None, InitializeCom, CreateLocator, Connect, SetProxyBlanket, Query };

struct WmiAnswer {
  WmiStep failedStep = WmiStep::None;
  Error error = kOk;  // the failed step's HRESULT
  std::string text;   // the object in the management object format; empty when the query found none
};

// Runs a WQL query and takes its first object. The calling thread joins the multithreaded apartment for the call.
WmiAnswer QueryFirstWmiObject(const std::u16string& wmiNamespace, const std::u16string& query);

}  // namespace sys
