// The development host's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// The user asked for something that cannot be done: a wrong command line, or a bad machine file.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr const char* kDefaultMachine = "laptop";
constexpr const char* kRealMachine = "none";

enum class Command { Help, All, Manifest, Get, Schema, Watch };

struct Options {
  std::string machine = kDefaultMachine;
  Command command = Command::All;
  std::string className;
  std::string path;               // of the data, or of the event
  std::optional<uint64_t> count;  // of the events to watch
};

// The arguments are UTF-8, without the program's name. Throws UsageError.
Options ParseOptions(const std::vector<std::string>& arguments);

std::string HelpText(const std::vector<std::string>& machines);

}  // namespace host
