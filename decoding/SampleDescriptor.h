// What the decoder files say about each sample: where it lies in its counter word, and how it is converted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct SampleDescriptor {
  std::string length;
  std::string description;
  std::string sampleSubGroup;
  std::string sampleType;
  std::string size;  // this, lsb and msb are decimal texts
  std::string lsb;
  std::string msb;
  std::string datatype;
  std::string name;
  uint64_t regionIndex = 0;  // this and the GUID stay 0 for a JSON file
  uint32_t telemetryGuid = 0;
};

// The samples of one counter word, by name.
using SampleGroup = std::map<std::string, SampleDescriptor, std::less<>>;
// By group id, which is the word's key in a raw sample map.
using SampleDescriptorTree = std::map<std::string, SampleGroup, std::less<>>;
