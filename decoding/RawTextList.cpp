// Raw text lists: recorded counter words, one "0xKEY, VALUE" a line.
#include <string>

#include "IULVAggregatorParser.h"
#include "InputFile.h"
#include "Text.h"

namespace {

constexpr std::string_view kSeparator = ", ";

void ReadLine(std::string& line, RawSampleMap& raw) {
  if (line.ends_with('\r')) line.pop_back();
  std::erase(line, '\t');
  // Either mark may be missing. The unsigned arithmetic then wraps, and that decides what such a line gives.
  const size_t comma = line.find(',');
  const size_t keyLength = comma - line.find("0x");
  const size_t valueStart = comma + kSeparator.size();
  if (keyLength == 0 || valueStart > line.size()) return;
  raw.try_emplace(line.substr(0, keyLength), line.substr(valueStart));
}

}  // namespace

ULVStatus IULVAggregatorParser::ReadRawInputTextFile(const std::string& path, RawSampleMap& raw) {
  const std::filesystem::path listPath = PathFromUtf8(path);
  if (IsSymbolicLink(listPath)) return kULVFailure;
  raw.clear();
  std::ifstream file = OpenInputFile(listPath);
  if (!file) return kULVFailure;
  for (std::string line; std::getline(file, line);) ReadLine(line, raw);
  return kULVSuccess;
}
