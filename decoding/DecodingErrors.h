// What decoding raises, beside the JSON library's own errors for a JSON text that it cannot take and std::bad_alloc.
// Each message says what was wrong, so that a trace of it needs only the file's name.
#pragma once

#include <stdexcept>
#include <string>

// A decoder file that cannot be read as one: a member where it cannot be, or one nested too deeply.
class MalformedDecoderFile : public std::runtime_error {
 public:
  explicit MalformedDecoderFile(const std::string& reason) : std::runtime_error(reason) {}
};

// A decoder file, well formed or not, that passes one of the bounds on what a decoder file may cost. It adds nothing.
class DecoderFileRefused : public std::runtime_error {
 public:
  explicit DecoderFileRefused(const std::string& reason) : std::runtime_error(reason) {}
};

// A decoder file that opened but could not be read to its end. It adds nothing, and is no fault of the file: it may be
// read at the next attempt.
class DecoderFileUnreadable : public std::runtime_error {
 public:
  explicit DecoderFileUnreadable(const std::string& reason) : std::runtime_error(reason) {}
};

// A read that would build more records than one read may. It fails whole, and its records are gone.
class ReadRefused : public std::runtime_error {
 public:
  explicit ReadRefused(const std::string& reason) : std::runtime_error(reason) {}
};
