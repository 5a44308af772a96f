/*
 * Writes a list of samples as decoder text, in XML or in JSON, and turns decoded records into
 * lines that a test can compare. Both writers walk the list once, in its order, and derive the msb
 * as lsb + size - 1. Neither escapes anything, so names must not contain quotes or markup.
 */
#include "DecoderText.h"

#include <sstream>

#include "Text.h"

std::string XmlDecoder(const TestSamples& samples, uint64_t firstAddress) {
  std::ostringstream text;
  text << "<region>\n";
  for (size_t i = 0; i < samples.size(); ++i) {
    const TestSample& sample = samples[i];
    // A word opens where the offset differs from the previous sample's and closes where it differs
    // from the next one's. Offsets 0, 0, 8 give two words; 0, 8, 0 would give three, two of them
    // with the same address.
    if (i == 0 || samples[i - 1].offset != sample.offset) {
      text << "<word><description>Word 0x" << FormatHex(firstAddress + sample.offset) << "</description>\n";
    }
    text << "<sample sampleID='" << sample.name << "' datatypeIDREF='" << sample.type << "'><sampleSubGroup>"
         << sample.subGroup << "</sampleSubGroup><lsb>" << sample.lsb << "</lsb><msb>" << sample.lsb + sample.size - 1
         << "</msb><size>" << sample.size << "</size></sample>\n";
    if (i + 1 == samples.size() || samples[i + 1].offset != sample.offset) text << "</word>\n";
  }
  return text.str() + "</region>\n";
}

std::string JsonDecoder(const TestSamples& samples) {
  std::ostringstream mapping;
  std::ostringstream members;
  const char* comma = "";
  for (const TestSample& sample : samples) {
    mapping << comma << '"' << sample.subGroup << '.' << sample.name << R"(": {})";
    // The size is the only number written as a string.
    members << comma << '"' << sample.name << R"(": {"sampleID": ")" << sample.name << R"(", "datatypeID": ")"
            << sample.type << R"(", "offset": )" << sample.offset << R"(, "lsb": )" << sample.lsb << R"(, "msb": )"
            << sample.lsb + sample.size - 1 << R"(, "size": ")" << sample.size << R"("})";
    comma = ",\n";
  }
  return R"({"region": {"transformations_mapping": {)" + mapping.str() + R"(}, "samples": {)" + members.str() + "}}}";
}

Lines Describe(std::span<const DecodedSampleRecord> records) {
  Lines lines;
  for (const DecodedSampleRecord& record : records) {
    std::string line = std::string(record.subGroup) + "." + record.sampleName + "=" + record.value;
    if (record.unit[0] != '\0') line += std::string(" ") + record.unit;
    // Key 0 adds nothing to the line.
    if (record.key != 0) line += "@" + std::to_string(record.key);
    lines.push_back(line);
  }
  return lines;
}
