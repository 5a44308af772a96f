#include "Output.h"

#include <fcntl.h>
#include <io.h>

#include <stdexcept>

namespace host {

Output::Output() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  m_Result = _fdopen(_dup(_fileno(stdout)), "wb");
  // The module prints through the same C runtime as this program.
  _dup2(_fileno(stderr), _fileno(stdout));
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

Output::~Output() {
  if (m_Result != nullptr) std::fclose(m_Result);
}

void Output::Write(std::string_view text) {
  if (m_Result == nullptr || std::fwrite(text.data(), 1, text.size(), m_Result) != text.size() ||
      std::fflush(m_Result) != 0) {
    throw std::runtime_error("cannot write to standard output");
  }
}

}  // namespace host
