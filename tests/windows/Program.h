// Running the programs of this build.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "TempFolder.h"

struct Outcome {
  uint32_t status;
  std::string output;
  std::string errors;
};

// Well within a test's own limit of two minutes, and far above what any program of a test takes.
constexpr std::chrono::seconds kProgramLimit{60};

// A program or a DLL of this build.
std::filesystem::path Built(const std::string& name);

// How a message names a run of `program`: its file name, then its arguments if it has any.
std::string Invocation(const std::filesystem::path& program, const std::wstring& arguments);

// Runs in `folder`, where it also keeps what the program prints. Throws when the program cannot be started, and when
// it has not ended within `limit`: then it is ended, and the message says with which arguments it ran, how long it was
// waited for and what it wrote.
Outcome RunProgram(const std::filesystem::path& program, const std::wstring& arguments, const TempFolder& folder,
                   std::chrono::milliseconds limit = kProgramLimit);
