// Standard output, kept for the result alone. Use it from one thread.
#pragma once

#include <cstdio>
#include <string_view>

namespace host {

class Output {
 public:
  // From here on, whatever else the process prints to standard output goes to standard error. Lines end in LF on both.
  Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  // Writes at once. Throws std::runtime_error when it cannot, as when the reader has gone.
  void Write(std::string_view text);

 private:
  std::FILE* m_Result;
};

}  // namespace host
