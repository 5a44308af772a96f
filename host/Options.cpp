#include "Options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace host {

namespace {

struct Syntax {
  std::string_view name;
  Command command;
  std::string_view operands;
  size_t fewest, most;
  std::string_view purpose;
};

constexpr Syntax kCommands[] = {
    {"manifest", Command::Manifest, "", 0, 0, "the module's manifest"},
    {"get", Command::Get, " CLASS [PATH]", 1, 2, "one data request, printed as JSON"},
    {"schema", Command::Schema, " CLASS", 1, 1, "the data schema"},
    {"watch", Command::Watch, " CLASS EVENT [COUNT]", 2, 3, "sampling events, one JSON object a line"},
};

std::string FormOf(const Syntax& syntax) { return std::string(syntax.name).append(syntax.operands); }

[[noreturn]] void Fail(const std::string& problem) { throw UsageError(problem + " (see --help)"); }

uint64_t ParseCount(const std::string& text) {
  uint64_t count = 0;
  const char* end = text.data() + text.size();
  if (std::from_chars(text.data(), end, count).ptr != end || count == 0) {
    Fail("COUNT must be a positive whole number, not '" + text + "'");
  }
  return count;
}

void ParseCommand(const std::vector<std::string>& words, Options& options) {
  const auto* syntax = std::ranges::find(kCommands, words[0], &Syntax::name);
  if (syntax == std::end(kCommands)) Fail("unknown command '" + words[0] + "'");
  const size_t operands = words.size() - 1;
  if (operands < syntax->fewest || operands > syntax->most) Fail("expected: " + FormOf(*syntax));

  options.command = syntax->command;
  if (operands >= 1) options.className = words[1];
  if (operands >= 2) options.path = words[2];
  if (operands >= 3) options.count = ParseCount(words[3]);
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  std::vector<std::string> words;
  for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
    if (*argument == "--help" || *argument == "-h") return {.command = Command::Help};
    if (*argument == "--machine") {
      if (++argument == arguments.end()) Fail("--machine needs a name, a file or 'none'");
      options.machine = *argument;
    } else if (argument->starts_with("--")) {
      Fail("unknown option '" + *argument + "'");
    } else {
      words.push_back(*argument);
    }
  }
  if (!words.empty()) ParseCommand(words, options);
  return options;
}

std::string HelpText(const std::vector<std::string>& machines) {
  constexpr size_t kFormWidth = 29;
  std::string text = "usage: ./run [--machine NAME|FILE|none] [COMMAND]\n";
  for (const Syntax& syntax : kCommands) {
    std::string form = FormOf(syntax);
    form.resize(kFormWidth, ' ');
    text.append("  ").append(form).append(syntax.purpose).append("\n");
  }
  text += "Without a command: the data of every provider, keyed by class.\n\nMachines:\n";
  for (const std::string& name : machines) text += "  " + name + (name == kDefaultMachine ? " (the default)\n" : "\n");
  return text +
         "  none (nothing is simulated)\n\n"
         "Exit status: 0; 1 when the module fails; 2 for wrong usage or a bad machine file.\n";
}

}  // namespace host
