// A folder of a test's own, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

class TempFolder {
 public:
  // The name has no random letters: platform codes are matched anywhere in a decoder file's path.
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  [[nodiscard]] const std::filesystem::path& Path() const { return m_Path; }

  // Writes the bytes as they are, making folders as needed, and returns the file's full path.
  std::filesystem::path Write(const std::filesystem::path& name, std::string_view content) const;
  // Empty for a missing file.
  [[nodiscard]] std::string Read(const std::filesystem::path& name) const;

 private:
  std::filesystem::path m_Path;
};
