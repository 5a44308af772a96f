// The development host: loads the module as a framework would, on a simulated machine or the real one, and prints what
// it answers.
#include <cstdio>
#include <filesystem>
#include <span>

#include "Commands.h"
#include "Machines.h"
#include "OvrExceptions.h"
#include "Redirection.h"
#include "Simulator.h"

namespace host {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::vector<std::string> ToUtf8(std::span<wchar_t*> arguments) {
  std::vector<std::string> converted;
  for (const wchar_t* argument : arguments) {
    const std::u8string text = std::filesystem::path(argument).u8string();
    converted.emplace_back(text.begin(), text.end());
  }
  return converted;
}

void Run(const Options& options, Output& output) {
  if (options.command == Command::Help) return output.Write(HelpText(MachineNames()));

  const LoadedModule module(ProgramFolder() / "TorvikProvider.dll");
  if (options.machine != kRealMachine) {
    sim::Boot(LoadMachine(options.machine));
    RedirectImports(module);
    std::fprintf(stderr, "== the machine is simulated: %s\n", options.machine.c_str());
  }
  RunCommand(module, options, output);
}

int Report(int status, const std::string& problem) {
  std::fprintf(stderr, "error: %s\n", problem.c_str());
  return status;
}

}  // namespace
}  // namespace host

int wmain(int count, wchar_t** arguments) {
  using namespace host;
  Output output;
  try {
    Run(ParseOptions(ToUtf8(std::span(arguments, count).subspan(1))), output);
    return kExitSuccess;
  } catch (const UsageError& error) {
    return Report(kExitUsage, error.what());
  } catch (const Ovr::OvrException& error) {
    return Report(kExitFailure, std::string(error.what()) + " (code " + std::to_string(error.GetCode()) + ")");
  } catch (const std::exception& error) {
    return Report(kExitFailure, error.what());
  }
}
