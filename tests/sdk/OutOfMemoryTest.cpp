// Requests whose allocations fail one after another. Each failure must leave as a std::bad_alloc, leak nothing and
// leave nothing behind that the next request trips over.
#include <gmock/gmock.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "AllocationFaults.h"
#include "JsonValidator.h"
#include "ProviderBase.h"
#include "SchemaValidation.h"
#include "TestProvider.h"
#include "Thrown.h"

namespace {

using testing::StartsWith;

// What the call ended with, a failed allocation named as such.
std::string Outcome(const std::function<void()>& call) {
  return Thrown([&] {
    try {
      call();
    } catch (const std::bad_alloc&) {
      throw std::runtime_error("out of memory");
    }
  });
}

// Fails the first, then the second, ... allocation of the calling thread that the call makes, until the call makes no
// more. Returns how many were failed.
size_t FailEachAllocation(const std::function<void()>& call, const testing::Matcher<std::string>& expected) {
  EXPECT_THAT(Outcome(call), expected) << "before the faults";
  size_t skip = 0;
  for (;; ++skip) {
    bool failed = false;
    // Disarmed before the outcome is put into words, which allocates too.
    const auto disarm = [&] {
      failed = FailedAllocations() != 0;
      ClearAllocationFaults();
    };
    const std::string outcome = Outcome([&] {
      FailAllocations({.skip = skip});
      try {
        call();
      } catch (...) {
        disarm();
        throw;
      }
      disarm();
    });
    if (!failed) {
      EXPECT_THAT(outcome, expected) << "with every allocation granted";
      break;
    }
    EXPECT_EQ(outcome, "runtime_error: out of memory") << "allocation " << skip;
    EXPECT_THAT(Outcome(call), expected) << "after allocation " << skip << " failed";
  }
  return skip;
}

// The validator stores what it allocates in its containers without a look, so a null from an allocator that does not
// throw would be used at once. No "enum": the library itself leaks a value of one when its list cannot grow.
TEST(OutOfMemory, EveryAllocationOfAValidationFailsAlone) {
  const json schema = json::parse(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "definitions": {"count": {"type": "integer", "minimum": 0}},
    "type": "object",
    "required": ["name", "items"],
    "properties": {
      "name": {"type": "string", "pattern": "^[a-z]+$", "maxLength": 20},
      "items": {"type": "array", "items": {"$ref": "#/definitions/count"}, "minItems": 1},
      "kind": {"type": "string", "minLength": 2},
      "either": {"anyOf": [{"type": "null"}, {"type": "boolean"}]}
    },
    "patternProperties": {"^x-": {"type": ["number", "string"]}},
    "dependencies": {"kind": ["either"]},
    "additionalProperties": false
  })");
  const json good = json::parse(R"({"name": "abc", "items": [1, 2], "kind": "two", "either": null, "x-a": 1})");
  const json bad = json::parse(R"({"name": "abc", "items": [1, -2]})");
  const json framework = json::parse(R"({"schema_type": "platform_config", "schema_revision": 4, "body": {
    "modules": [], "namespace": {"name": "n", "class": "c", "children": [{"name": "m", "class": "c"}]}}})");

  EXPECT_GT(FailEachAllocation([&] { Ovr::ValidateWithSchema(schema, good); }, "nothing"), 100U);
  FailEachAllocation([&] { Ovr::ValidateWithSchema(schema, bad); },
                     StartsWith("invalid_argument: At <root>[items][1]: "));
  FailEachAllocation([&] { Ovr::JsonValidator().Validate(framework); }, "nothing");
}

// A data request validates and serialises a copy of the data document. Each of its allocations, the last included,
// fails by an exception; none may come from the copy's destruction, where it would end the process.
TEST(OutOfMemory, ADataRequestFailsAtAnyOfItsAllocations) {
  FakeFramework host;
  Script script;
  Ovr::ProviderBase provider(std::make_unique<TestProvider>(&host, script));
  std::string answer;
  EXPECT_GT(FailEachAllocation([&] { answer = provider.GetData(""); }, "nothing"), 0U);
  EXPECT_EQ(answer, R"({"Core":[{"Load":5},{"Load":7}],"Limit":50})");
}

// A provider is destroyed where nothing can be thrown. With no memory to be had, its data document, configuration,
// capabilities and schemas still go, and take none.
TEST(OutOfMemory, AProviderGoesWithoutMemory) {
  FakeFramework host;
  Script script;
  auto* provider = new Ovr::ProviderBase(std::make_unique<TestProvider>(&host, script));
  provider->AddRef();
  provider->GetData("");
  FailAllocations({.times = std::numeric_limits<size_t>::max()});
  provider->Release();
  const size_t failed = FailedAllocations();
  ClearAllocationFaults();
  EXPECT_TRUE(script.destroyed);
  EXPECT_EQ(failed, 0U);
}

// A host that fails the allocations of the thread that asks it for the provider's name, or for a child, until the
// notification that follows arrives. So a sweep reaches only what the module builds between the two.
class FaultingHost final : public Ovr::IFramework {
 public:
  // One member of a JSON object, which is one node of a tree: a colour and three links, then the key and the value.
  // Failing only blocks of this size keeps the faults out of the JSON library's destructors, which allocate too.
  static constexpr size_t kMemberBytes = 4 * sizeof(void*) + sizeof(json::object_t::value_type);

  enum class Window { Announcement, NodeException };

  void Arm(Window window, size_t skip) { m_Armed = {window, skip}; }
  void Disarm() { m_Armed.reset(); }

  void SendEvent(const std::string&, int32_t) override { ClearAllocationFaults(); }
  void CreateChildProvider(const std::string&, const std::string&, const std::string&) override {
    Fail(Window::NodeException);
    throw Ovr::ProviderException("no child", 50000);
  }
  std::string GetProviderName() override {
    Fail(Window::Announcement);
    return "Node";
  }

 private:
  void Fail(Window window) const {
    if (m_Armed && m_Armed->first == window) FailAllocations({.bytes = kMemberBytes, .skip = m_Armed->second});
  }

  std::optional<std::pair<Window, size_t>> m_Armed;
};

// The notifications are built as the schemas are announced and as a child fails, and the children's list as the host
// asks for it. A value built from an initializer list would keep what it had allocated when the next allocation fails.
TEST(OutOfMemory, TheModulesOwnJsonValuesLeakNothing) {
  FaultingHost host;
  Script script;
  const auto create = [&](const std::string& configuration) {
    auto* provider = new Ovr::ProviderBase(std::make_unique<TestProvider>(&host, script, kDataOnly, configuration));
    provider->AddRef();
    return provider;
  };
  const struct {
    FaultingHost::Window window;
    std::string configuration;
    std::string reported;
  } sweeps[] = {
      {FaultingHost::Window::Announcement, "{}", "runtime_error: out of memory"},
      // A child's failure reaches the host as one of the standard library's own classes.
      {FaultingHost::Window::NodeException, R"({"children": [{"name": "A", "class": "B"}]})",
       "exception: std::exception"},
  };
  for (const auto& sweep : sweeps) {
    // Nothing here catches a failed allocation, so the sweep is over when the request succeeds.
    size_t skip = 0;
    for (;; ++skip) {
      host.Arm(sweep.window, skip);
      const std::string outcome = Outcome([&] { create(sweep.configuration)->Release(); });
      host.Disarm();
      ClearAllocationFaults();
      if (outcome == "nothing") break;
      EXPECT_EQ(outcome, sweep.reported) << "allocation " << skip;
    }
    EXPECT_GT(skip, 0U) << sweep.configuration;
  }

  Ovr::IProviderMarshaled* provider = create("{}");
  size_t skip = 0;
  for (;; ++skip) {
    FailAllocations({.bytes = FaultingHost::kMemberBytes, .skip = skip});
    const std::string outcome = Outcome([&] { provider->GetChildren(""); });
    const bool failed = FailedAllocations() != 0;
    ClearAllocationFaults();
    if (!failed) break;
    EXPECT_EQ(outcome, "runtime_error: out of memory") << "allocation " << skip;
  }
  EXPECT_GT(skip, 0U);
  EXPECT_EQ(provider->GetChildren(""), R"([{"Core":"array"},{"Limit":"number"}])");
  provider->Release();
}

}  // namespace
