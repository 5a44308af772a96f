// A provider whose data and behaviour a test sets, and a fixture that holds it as a host would.
#pragma once

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "FakeFramework.h"
#include "ProviderBase.h"
#include "Thrown.h"

using nlohmann::json;
using Ovr::SchemaType;

// "Core" has object keywords beside its array type, as the real providers' schemas have: they apply to nothing.
inline const Ovr::SchemaMap kDataOnly = {{SchemaType::DATA, R"({
  "type": "object", "additionalProperties": false, "required": ["Core"],
  "properties": {
    "Core": {"$id": "#/root/Core/", "type": "array", "required": ["Load"], "properties": {"Load": {"type": "string"}}},
    "Limit": {"type": ["number", "string", "boolean", "null"], "maximum": 100}
  }})"}};

// Outlives the provider. Set the functions while no other thread uses it.
struct Script {
  // Runs inside GetData with the update lock held and edits the document in place. While it is
  // empty, a refresh is counted and leaves the data as it was.
  std::function<void(json& data)> refresh;
  std::function<void(json& data)> set;
  // Read without a lock, so like the functions it may change only while no other thread can run a
  // command.
  std::string commandResult = "{}";
  std::atomic<int> refreshes = 0;
  std::atomic<bool> destroyed = false;

  void Log(const std::string& call) {
    const std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> TakeCalls() {
    const std::lock_guard lock(mutex);
    // The exchange leaves an empty list behind under the same lock, so each call is handed out
    // once and the next take sees only what was logged since.
    return std::exchange(calls, {});
  }

  std::mutex mutex;
  std::vector<std::string> calls;
};

class TestProvider : public Ovr::ProviderDelegate {
 public:
  TestProvider(Ovr::IFramework* framework, Script& script, const Ovr::SchemaMap& schemas = kDataOnly,
               const std::string& configuration = "{}", const std::string& capabilities = "{}")
      : ProviderDelegate(framework, schemas, configuration, capabilities), m_Script(script) {
    UseUpdateLock(s_UpdateLock);
    // Fits kDataOnly, with 50 under the maximum of 100. Other schemas passed in do not change this
    // document.
    GetDataDocument() = json::parse(R"({"Core": [{"Load": 5}, {"Load": 7}], "Limit": 50})");
  }

  ~TestProvider() override {
    // Leaves time for a worker that should be gone to show itself.
    const int refreshes = m_Script.refreshes;
    // The count is read before the pause and compared after it. The object is still a TestProvider
    // here, so a late worker's refresh would reach GetData and raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(m_Script.refreshes, refreshes) << "refreshed during destruction";
    m_Script.destroyed = true;
  }

  using ProviderDelegate::GetCapabilities;

  void GetData(const std::string&) override {
    // This is the mutex given to UseUpdateLock. It is not recursive, so nobody may call GetData,
    // or lock it from the refresh function, while holding it.
    const std::lock_guard lock(s_UpdateLock);
    // Counted before the function runs, so a refresh that throws counts too.
    ++m_Script.refreshes;
    if (m_Script.refresh) m_Script.refresh(GetDataDocument());
  }

  // The first word of the record tells which overload was called: an int64_t 5 logs "integer p 5",
  // a double 5.0 logs "double p 5.0".
  void SetValue(const std::string& path, const char* value) override { Set("chars", path, value); }
  void SetValue(const std::string& path, const std::string& value) override { Set("string", path, value); }
  void SetValue(const std::string& path, double value) override { Set("double", path, value); }
  void SetValue(const std::string& path, int64_t value) override { Set("integer", path, value); }
  void SetValue(const std::string& path, bool value) override { Set("bool", path, value); }

  std::string ExecuteCommand(const std::string& path, const std::string& arguments) override {
    m_Script.Log("command " + path + " " + arguments);
    return m_Script.commandResult;
  }

  void Shutdown() override { m_Script.Log("shutdown"); }
  void OnRegisterEvent(const std::string& path) override { m_Script.Log("register " + path); }
  void OnEventSettings(const std::string&, const std::string& settings) override { m_Script.Log(settings); }
  void OnUnregisterEvent(const std::string& path) override { m_Script.Log("unregister " + path); }

 private:
  void Set(const std::string& type, const std::string& path, const json& value) {
    // With the replace handler, bytes that are not UTF-8 become replacement characters; the
    // default handler would throw from here.
    m_Script.Log(type + " " + path + " " + value.dump(-1, ' ', false, json::error_handler_t::replace));
    if (m_Script.set) m_Script.set(GetDataDocument());
  }

  static inline std::mutex s_UpdateLock;
  Script& m_Script;
};

inline std::string CapabilitiesOf(const std::string& entries) {
  return R"({"schema_type": "provider_capabilities", "schema_revision": 1, "body": {"PropertyCapabilities": )" +
         entries + "}}";
}

class ProviderFixture : public testing::Test {
 protected:
  // The body runs before the members go, so host and script still exist while the provider is
  // released.
  ~ProviderFixture() override { Release(); }

  void Create(const Ovr::SchemaMap& schemas = kDataOnly, const std::string& configuration = "{}",
              const std::string& capabilities = "{}") {
    Release();
    provider =
        new Ovr::ProviderBase(std::make_unique<TestProvider>(&host, script, schemas, configuration, capabilities));
    provider->AddRef();
    m_Held = true;
    // Cleared only here because releasing the previous provider above may have set it.
    script.destroyed = false;
  }

  // Gives up the fixture's reference, from any thread.
  void Release() {
    // Only the caller that turns the flag from true to false releases, so repeated or simultaneous
    // calls give up one reference. The pointer keeps its old value and must not be used on the
    // strength of this reference afterwards.
    if (m_Held.exchange(false)) provider->Release();
  }

  FakeFramework host;
  Script script;
  Ovr::IProviderMarshaled* provider = nullptr;

 private:
  std::atomic<bool> m_Held = false;
};
