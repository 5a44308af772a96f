
/*
 * Drives a provider through its public calls and compares exact answers and failure texts. Script
 * stands on the delegate's side: its hooks decide what a refresh, a setter or a command does, and
 * it records the calls, the refreshes and the destruction. The fake host plays the other side,
 * creating children and collecting notifications. Thrown turns the way a call ended into text,
 * "nothing" when it did not throw, so accepted and refused requests are checked alike. Many tests
 * also check that a refused request never reached the delegate, which pins the order of the
 * provider's checks.
 */
#include "Latch.h"
#include "TestProvider.h"

namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::StartsWith;
using testing::UnorderedElementsAre;

using Base = ProviderFixture;
using Children = ProviderFixture;

// The refused path or the schema's name follows these prefixes. The last one stops before the
// number that the JSON library puts in its message, so it matches a parse error of whatever kind.
const std::string kInvalidPath = "InvalidArgumentException 400: Invalid path: ";
const std::string kViolation = "JsonException 600: Failed to validate against JSON schema: ";
const std::string kParseError = "json: [json.exception.parse_error";

// The count starts at zero, so the first AddRef gives 1. Shutdown reaches the delegate but gives
// up no reference. The Release that returns 0 destroys the provider and its delegate, so the
// pointer is neither deleted nor used after it.
TEST_F(Base, LivesAsLongAsItsReferences) {
  auto* counted = new Ovr::ProviderBase(std::make_unique<TestProvider>(&host, script));
  EXPECT_EQ(counted->AddRef(), 1u);
  EXPECT_EQ(counted->AddRef(), 2u);
  counted->Shutdown();
  EXPECT_THAT(script.TakeCalls(), ElementsAre("shutdown"));
  EXPECT_EQ(counted->Release(), 1u);
  EXPECT_FALSE(script.destroyed);
  EXPECT_EQ(counted->Release(), 0u);
  EXPECT_TRUE(script.destroyed);

  EXPECT_EQ(Thrown([] { Ovr::ProviderBase(nullptr); }),
            "FrameworkException 100: Framework internal error: Null delegate");
}

TEST_F(Base, GetDataGivesTheRefreshedNode) {
  Create();
  script.refresh = [](json& data) { data["Limit"] = "\xC3\xA9"; };
  EXPECT_EQ(provider->GetData(""), "{\"Core\":[{\"Load\":5},{\"Load\":7}],\"Limit\":\"\xC3\xA9\"}");
  EXPECT_EQ(provider->GetData("Core.0"), R"({"Load":5})");
  // One trailing dot is accepted, while an empty step inside a path, as in "Core..0", is refused
  // below.
  EXPECT_EQ(provider->GetData("Core.1.Load."), "7");
  EXPECT_EQ(script.refreshes, 3);
}

TEST_F(Base, GetDataRefusesABadPathBeforeTheRefresh) {
  Create();
  for (const char* path : {"/Core", "core", "Core.2", "Core.x", "Core.-", "Core.01", "Core..0", ".Core", ".", "Core~",
                           "Limit.0", "Core.99999999999999999999999", "\xFF"}) {
    EXPECT_EQ(Thrown([&] { provider->GetData(path); }), kInvalidPath + path);
  }
  // The NUL is part of the path: cut off there, the first two would be the valid "Core" and
  // "Core.0" and would be let through.
  for (const std::string& path : {"Core\0"s, "Core.0\0"s, std::string(100'000, '.')}) {
    EXPECT_THAT(Thrown([&] { provider->GetData(path); }), StartsWith(kInvalidPath));
  }
  EXPECT_EQ(script.refreshes, 0);
}

TEST_F(Base, GetDataChecksWhatTheRefreshLeft) {
  Create();
  const auto get = [&](const char* path, const char* refreshed) {
    script.refresh = [=](json& data) { data = json::parse(refreshed); };
    return Thrown([&] { provider->GetData(path); });
  };
  // Limit exists when the path is first checked and is gone after the refresh, so the path has to
  // be looked up a second time.
  EXPECT_EQ(get("Limit", R"({"Core": []})"), kInvalidPath + "Limit");
  // Core is asked for and Limit is at fault: the whole document is validated, not just the node
  // that is returned.
  EXPECT_THAT(get("Core", R"({"Core": [], "Limit": 101})"), StartsWith(kViolation + "data: At <root>[Limit]"));
  EXPECT_THAT(get("", "0"), StartsWith(kViolation + "data: "));
  // A document without content passes, whereas the 0 above is a violation.
  for (const char* empty : {"null", "{}", "[]"}) EXPECT_EQ(get("", empty), "nothing");
}

TEST_F(Base, DescribesItselfWithoutARefresh) {
  Create();
  EXPECT_EQ(provider->GetChildren(""), R"([{"Core":"array"},{"Limit":"number"}])");
  EXPECT_EQ(provider->GetChildren("Core.0"), R"([{"Load":"number"}])");
  EXPECT_EQ(provider->GetChildren("Core"), "null");
  EXPECT_EQ(Thrown([&] { provider->GetChildren("No"); }), kInvalidPath + "No");

  EXPECT_EQ(provider->GetSchema("", 1), json::parse(kDataOnly.at(SchemaType::DATA)).dump());
  // A type without a schema gives the text "null" and does not throw. A path other than the empty
  // one does throw, even for a node that exists, and as a different exception than a bad data
  // path.
  for (const uint32_t type : {0u, 6u, 0xFFFFFFFFu}) EXPECT_EQ(provider->GetSchema("", type), "null");
  EXPECT_EQ(Thrown([&] { provider->GetSchema("Core", 1); }), "ProviderException 50000: Unknown path: Core");

  EXPECT_THAT(provider->GetProperties(), StartsWith("{\n    \"body\": {\n        \"filename\": \"Test.dll\",\n"));
  EXPECT_EQ(script.refreshes, 0);
}

// The argument's C++ type picks the setter, hence the s suffix and the int64_t. The stray byte FF
// shows up in the recorded call as U+FFFD, the bytes EF BF BD.
TEST_F(Base, SetValuePassesEachTypeToItsOwnSetter) {
  Create();
  provider->SetValue("Limit", "a");
  provider->SetValue("Limit", "\xFF"s);
  provider->SetValue("Limit", 1.5);
  provider->SetValue("Core.1.Load", int64_t{-3});
  provider->SetValue("Limit", true);
  EXPECT_THAT(script.TakeCalls(), ElementsAre("chars Limit \"a\"", "string Limit \"\xEF\xBF\xBD\"", "double Limit 1.5",
                                              "integer Core.1.Load -3", "bool Limit true"));
  // The trial value went into a copy.
  EXPECT_EQ(provider->GetData("Limit"), "50");
}

TEST_F(Base, SetValueValidatesBeforeAndAfter) {
  Create();
  const auto set = [&](const char* path, auto value) { return Thrown([&] { provider->SetValue(path, value); }); };
  EXPECT_EQ(set("", true), kInvalidPath + "<null>");
  EXPECT_EQ(set("Core.2", true), kInvalidPath + "Core.2");
  EXPECT_THAT(set("Limit", static_cast<const char*>(nullptr)), StartsWith("InvalidArgumentException 400: "));
  EXPECT_THAT(set("Limit", 100.5), StartsWith(kViolation + "data: "));
  EXPECT_THAT(script.TakeCalls(), IsEmpty());

  // The value 1.0 is valid, so this failure comes from the second validation, after the setter has
  // removed Core.
  script.set = [](json& data) { data.erase("Core"); };
  EXPECT_THAT(set("Limit", 1.0), StartsWith(kViolation + "data: "));
}

TEST_F(Base, ExecuteCommandValidatesArgumentsAndResult) {
  Create();
  const auto execute = [&](const char* path, const char* arguments) {
    return Thrown([&] { provider->ExecuteCommand(path, arguments); });
  };
  EXPECT_EQ(execute("No", "{}"), kInvalidPath + "No");
  EXPECT_THAT(execute("", R"({"a": 1})"), StartsWith(kViolation + "command: "));
  EXPECT_THAT(script.TakeCalls(), IsEmpty());

  // The blanks survive in both directions: arguments and result are validated but handed on as
  // they were written, not serialised anew.
  script.commandResult = " { } ";
  EXPECT_EQ(provider->ExecuteCommand("Core", "{ }"), " { } ");
  EXPECT_THAT(script.TakeCalls(), ElementsAre("command Core { }"));
  script.commandResult = "[]";
  EXPECT_THAT(execute("", "{}"), StartsWith(kViolation + "result: "));
  script.commandResult = "";
  EXPECT_THAT(execute("", "{}"), StartsWith(kParseError));
}

TEST_F(Base, HostileTextsAreParseErrors) {
  // 200,000 nested arrays must end as an ordinary parse error, not exhaust the stack. The text
  // with the NUL would be a valid {} if it were cut there.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  for (const std::string& text : {R"({"body": )" + deep + "}", "{}\0{"s, "{\"a\": \"\xFF\"}"s, R"({"a": "\ud800"})"s}) {
    EXPECT_THAT(Thrown([&] { Create(kDataOnly, text); }), StartsWith(kParseError));
    // The Create before this one threw, so the two calls below need a provider made from a good
    // configuration.
    Create();
    EXPECT_THAT(Thrown([&] { provider->ExecuteCommand("", text); }), StartsWith(kParseError));
    EXPECT_THAT(Thrown([&] { provider->RegisterEvent("Core", nullptr, nullptr, text); }), StartsWith(kParseError));
  }
  EXPECT_THAT(script.TakeCalls(), IsEmpty());
}

TEST_F(Base, MarshaledTwinsFillABuffer) {
  Create();
  using Twin = std::function<uint32_t(char*, uint32_t*)>;
  // Pairs the plain call's text with its marshaled twin; the lambdas pass on the buffer and the
  // size pointer.
  const std::pair<std::string, Twin> twins[] = {
      {provider->GetProperties(), [&](auto... out) { return provider->GetPropertiesMarshaled("unread", out...); }},
      {R"({"Load":7})", [&](auto... out) { return provider->GetDataMarshaled("Core.1", out...); }},
      {provider->GetSchema("", 2), [&](auto... out) { return provider->GetSchemaMarshaled("", 2, out...); }},
      {R"([{"Load":"number"}])", [&](auto... out) { return provider->GetChildrenMarshaled("Core.1", out...); }},
      {"{}", [&](auto... out) { return provider->ExecuteCommandMarshaled("", "{}", out...); }},
  };
  for (const auto& [text, twin] : twins) {
    const auto length = static_cast<uint32_t>(text.size());
    // Needed are the text and its NUL; the one byte more shows a write past the end. For
    // {"Load":7}, 10 characters, a capacity of 10 returns 3, sets the size to 11 and leaves all
    // twelve # in place. Capacities of 11 and 12 return 0, report 11 and keep the last #.
    std::string buffer(length + 2, '#');
    uint32_t size = length;
    const int refreshes = script.refreshes;
    EXPECT_EQ(twin(nullptr, &size), 2u);
    EXPECT_EQ(twin(buffer.data(), nullptr), 2u);
    // A null pointer is refused before the delegate is asked to refresh.
    EXPECT_EQ(script.refreshes, refreshes);

    EXPECT_EQ(twin(buffer.data(), &size), 3u);
    EXPECT_EQ(size, length + 1);
    EXPECT_EQ(buffer, std::string(length + 2, '#'));
    for (uint32_t capacity : {length + 1, length + 2}) {
      EXPECT_EQ(twin(buffer.data(), &capacity), 0u);
      EXPECT_EQ(capacity, length + 1);
      EXPECT_EQ(buffer, text + "\0#"s);
    }
  }
}

const char* const kTwoChildren =
    R"({"children": [{"name": "A", "class": "B"}, {"name": "C", "class": "D", "init": {"x": 1}}]})";

TEST_F(Children, AreCreatedSideBySide) {
  // Both creations must be under way at once for the latch to open; made one after the other, the
  // first would wait forever.
  Latch together(2);
  host.OnChild([&](const auto&) { together.ArriveAndWait(); });
  Create(kDataOnly, kTwoChildren);
  EXPECT_THAT(host.Children(),
              UnorderedElementsAre(FakeFramework::Child{"B", "A", R"({"class":"B","name":"A"})"},
                                   FakeFramework::Child{"D", "C", R"({"class":"D","init":{"x":1},"name":"C"})"}));
}

TEST_F(Children, MayBeAbsentOrMembersOfAnObject) {
  for (const char* configuration : {"{}", R"({"children": null})", R"({"children": []})"})
    Create(kDataOnly, configuration);
  EXPECT_THAT(host.Children(), IsEmpty());
  // In an object the member's key plays no part: the name comes from the entry itself.
  Create(kDataOnly, R"({"children": {"any": {"name": "A", "class": "B"}}})");
  EXPECT_EQ(host.Children().size(), 1u);
}

TEST_F(Children, AFrameworkFailureIsOnlyReported) {
  host.OnChild([](const FakeFramework::Child& child) {
    if (child.name == "A") throw Ovr::ProviderException("not passed on", 1);
  });
  // Created without schemas, whose announcement would be a notification too, so that the failure
  // is the only one expected. It names the child's class, B, and leaves out the exception's own
  // text.
  Create({}, kTwoChildren);
  EXPECT_THAT(host.Notifications(),
              ElementsAre(R"({"NodeException":{"Exception":"Failed to create child instance","Node":"B"}})"));
}

TEST_F(Children, OtherFailuresFailTheParentOnceAllHaveEnded) {
  // An exception of the module's own keeps its class and code, while out_of_range arrives as its
  // base, logic_error.
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[] { throw Ovr::LimitExceededException("full", 7); }, "LimitExceededException 7: full"},
      {[] { throw std::out_of_range("far"); }, "logic_error: far"},
  };
  for (const auto& test : cases) {
    script.destroyed = false;
    std::atomic<bool> secondEndedInTime = false;
    host.OnChild([&](const FakeFramework::Child& child) {
      if (child.name == "A") test.first();
      // A has failed by now. Were the parent torn down without waiting for C, these 20 ms would
      // let the destruction show in the flag. C then fails as well, and the parent must still
      // report the failure of A, the first in order.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      secondEndedInTime = !script.destroyed;
      throw std::runtime_error("the second in order");
    });
    EXPECT_EQ(Thrown([&] { Create(kDataOnly, kTwoChildren); }), test.second);
    EXPECT_TRUE(secondEndedInTime);
    EXPECT_TRUE(script.destroyed);
  }
}

TEST_F(Children, AMalformedEntryFailsTheParent) {
  const std::pair<std::string, const char*> cases[] = {
      {R"({"name": 1, "class": "B"})", "type must be string, but is number"},
      {R"({"name": "A"})", "type must be string, but is null"},
      {"5", "with number"},
  };
  for (const auto& test : cases) {
    EXPECT_THAT(Thrown([&] { Create(kDataOnly, R"({"children": [)" + test.first + "]}"); }), EndsWith(test.second));
  }
  EXPECT_THAT(host.Children(), IsEmpty());
}

}  // namespace
