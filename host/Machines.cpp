#include "Machines.h"

#include <algorithm>
#include <filesystem>

#include "LoadedModule.h"
#include "Options.h"

namespace host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtension = ".json";

fs::path MachineFolder() { return ProgramFolder() / "machines"; }

}  // namespace

std::vector<std::string> MachineNames() {
  std::vector<std::string> names;
  std::error_code noFolder;
  for (const fs::directory_entry& entry : fs::directory_iterator(MachineFolder(), noFolder)) {
    if (entry.path().extension() == kExtension) names.push_back(entry.path().stem().string());
  }
  std::ranges::sort(names);
  return names;
}

sim::Machine LoadMachine(const std::string& nameOrFile) {
  fs::path file(std::u8string(nameOrFile.begin(), nameOrFile.end()));
  if (std::ranges::binary_search(MachineNames(), nameOrFile)) file = MachineFolder() / file.concat(kExtension);

  std::error_code missing;
  if (!fs::is_regular_file(file, missing)) {
    throw UsageError("'" + nameOrFile + "' is neither a machine nor a file (see --help)");
  }
  try {
    return sim::LoadMachineFile(file);
  } catch (const std::runtime_error& error) {
    throw UsageError(error.what());
  }
}

}  // namespace host
