// What the development host does with a loaded module.
#pragma once

#include "LoadedModule.h"
#include "Options.h"
#include "Output.h"

namespace host {

// The module's exceptions pass through.
void RunCommand(const LoadedModule& module, const Options& options, Output& output);

}  // namespace host
