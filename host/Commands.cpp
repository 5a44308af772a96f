#include "Commands.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "Node.h"

namespace host {

using Json = nlohmann::ordered_json;

namespace {

constexpr int kIndent = 2;

constexpr const char* kEverySecond =
    R"({"schema_type": "event_settings", "schema_revision": 1, "body": {"TriggerSampling": {"SamplingInterval": 1000}}})";

Json ReadManifest(IProviderApi& api) {
  std::string text;
  uint32_t size = 0;
  uint32_t status = api.GetManifest(text.data(), &size);
  if (status == Ovr::kBufferTooSmall) {
    text.resize(size);
    status = api.GetManifest(text.data(), &size);
  }
  if (status != Ovr::kBufferFilled) throw std::runtime_error("GetManifest returned " + std::to_string(status));
  return Json::parse(text.c_str());
}

Json ReadData(IProviderApi& api, const std::string& className, const std::string& path) {
  const Node node(api, className);
  // A provider checks a path against the document that it has, and a new one has next to none.
  if (!path.empty()) node->GetData("");
  return Json::parse(node->GetData(path));
}

Json ReadAllData(IProviderApi& api) {
  const Json manifest = ReadManifest(api);
  Json all = Json::object();
  for (const auto& provider : manifest.at("body").items()) all[provider.key()] = ReadData(api, provider.key(), "");
  return all;
}

Json ReadSchema(IProviderApi& api, const std::string& className) {
  return Json::parse(Node(api, className)->GetSchema("", static_cast<uint32_t>(Ovr::SchemaType::DATA)));
}

void Watch(IProviderApi& api, const Options& options, Output& output) {
  Node node(api, options.className);
  node->RegisterEvent(options.path, nullptr, nullptr, kEverySecond);
  // A provider admits a path within an event too, but never sends anything for it.
  if (options.path.find('.') != std::string::npos) {
    throw UsageError("only a top-level member of the data is sampled, not '" + options.path + "'");
  }
  for (uint64_t seen = 0; !options.count || seen < *options.count; ++seen) output.Write(node.NextSample() + '\n');
  node->UnregisterEvent(options.path);
}

}  // namespace

void RunCommand(const LoadedModule& module, const Options& options, Output& output) {
  const auto destroy = MODULE_EXPORT(module, ProviderApiDestroy);
  const std::unique_ptr<IProviderApi, decltype(destroy)> api(MODULE_EXPORT(module, ProviderApiCreate)(), destroy);
  const auto print = [&](const Json& result) { output.Write(result.dump(kIndent) + '\n'); };

  switch (options.command) {
    case Command::Manifest:
      return print(ReadManifest(*api));
    case Command::Get:
      return print(ReadData(*api, options.className, options.path));
    case Command::Schema:
      return print(ReadSchema(*api, options.className));
    case Command::Watch:
      return Watch(*api, options, output);
    default:
      return print(ReadAllData(*api));
  }
}

}  // namespace host
