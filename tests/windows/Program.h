// Running the programs of this build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "TempFolder.h"

struct Outcome {
  uint32_t status;
  std::string output;
  std::string errors;
};

// A program or a DLL of this build.
std::filesystem::path Built(const std::string& name);

// Runs in `folder`, where it also keeps what the program prints. Throws when the program cannot be started.
Outcome RunProgram(const std::filesystem::path& program, const std::wstring& arguments, const TempFolder& folder);
