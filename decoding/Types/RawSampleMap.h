// The counter words of one read, before they are decoded.
#pragma once

#include <functional>
#include <map>
#include <string>

// From a word's key, which is a group id of the decoder files, to the word as hexadecimal text.
using RawSampleMap = std::map<std::string, std::string, std::less<>>;
