// The texts that a host passes in. The input is the node configuration, a line feed, a path, another line feed, and
// the text that serves as event settings, command arguments and value.

#include <cstdlib>
#include <optional>

#include "CpuPerformanceInfo.h"
#include "FakeFramework.h"
#include "ProviderBase.h"
#include "Simulator.h"

namespace {

// Each child gets a thread, and how many threads a machine has is not what is being tested.
constexpr size_t kMaxInput = 4096;

std::string TakeLine(std::string_view& text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  text.remove_prefix(std::min(line.size() + 1, text.size()));
  return std::string(line);
}

// Bad input may be refused in these two ways and in no other.
template <class Operation>
void Try(Operation operation) {
  try {
    operation();
  } catch (const Ovr::OvrException&) {
  } catch (const nlohmann::json::exception&) {
  }
}

void Exercise(Ovr::ProviderBase& provider, const std::string& path, const std::string& text) {
  const std::string before = provider.GetData("");
  Try([&] { provider.GetData(path); });
  Try([&] { provider.GetChildren(path); });
  Try([&] { provider.GetSchema(path, static_cast<uint32_t>(text.size())); });
  Try([&] { provider.ExecuteCommand(path, text); });
  Try([&] { provider.SetValue(path, text); });
  Try([&] { provider.SetValue(path, 1.5); });
  Try([&] { provider.RegisterEvent(path, nullptr, nullptr, text); });
  Try([&] { provider.UnregisterEvent(path); });
  if (provider.GetData("") != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  sim::Boot(sim::MakeMachine({.cores = {{.count = 2}}}));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), std::min(size, kMaxInput));
  const std::string configuration = TakeLine(input);
  const std::string path = TakeLine(input);

  FakeFramework host;
  std::optional<Ovr::ProviderBase> provider;
  Try([&] { provider.emplace(std::make_unique<Ovr::kCPUPerformanceInfo>(&host, configuration)); });
  if (provider) Exercise(*provider, path, std::string(input));
  return 0;
}
