// The simulated machines that the host can run the module on.
#pragma once

#include <string>
#include <vector>

#include "Machine.h"

namespace host {

// Those in the folder "machines" beside the program, in alphabetical order.
std::vector<std::string> MachineNames();

// One of those names, or else a file. Throws UsageError.
sim::Machine LoadMachine(const std::string& nameOrFile);

}  // namespace host
