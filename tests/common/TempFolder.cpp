/*
 * Names a folder under the system's temporary directory after the clock, and writes and reads
 * whole files in it as raw bytes.
 */
#include "TempFolder.h"

#include <chrono>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  auto number = std::chrono::system_clock::now().time_since_epoch().count();
  do {
    m_Path = fs::temp_directory_path() / ("torvik-" + std::to_string(number++));
  } while (!fs::create_directory(m_Path));
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // With an error code, a file that cannot be removed does not throw out of the destructor.
  fs::remove_all(m_Path, ignored);
}

fs::path TempFolder::Write(const fs::path& name, std::string_view content) const {
  fs::path file = m_Path / name;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string TempFolder::Read(const fs::path& name) const {
  std::ostringstream content;
  content << std::ifstream(m_Path / name, std::ios::binary).rdbuf();
  return content.str();
}
