// Decoder files for tests, made from a list of samples, and decoded records in a form that is easy to compare.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "DecodedSampleRecord.h"

struct TestSample {
  uint64_t offset;  // of its word in the region, in bytes
  std::string subGroup;
  std::string name;
  std::string type = "tgeneric_counter";
  int lsb = 0;
  int size = 64;
};
using TestSamples = std::vector<TestSample>;

// The samples of one word must stand together.
std::string XmlDecoder(const TestSamples& samples, uint64_t firstAddress = 0);
std::string JsonDecoder(const TestSamples& samples);

// One "SUBGROUP.Name=value unit" for each record, with "@key" after it in a sampler's results.
using Lines = std::vector<std::string>;
Lines Describe(std::span<const DecodedSampleRecord> records);
