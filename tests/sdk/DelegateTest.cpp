/*
 * Builds provider delegates from sparse, complete and malformed arguments and checks what
 * construction fills in, keeps or refuses. Schemas, configuration and capabilities go in as JSON
 * text and are read back through the getters, while the host's list of notifications shows which
 * schemas were announced. Missing parts are derived from the DATA schema, and declared parts win
 * over derived ones. The last test calls the setters and the command on a plain delegate, where
 * each of them throws.
 */
#include "TestProvider.h"

namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::StartsWith;

using Delegate = ProviderFixture;

// What an event property gets when the provider declares no limits: at least 1000 ms between
// samples, and null, meaning unbounded, for the rest.
const char* const kDefaultLimits = R"({
  "SamplingIntervalMin": 1000, "SamplingIntervalMax": null, "UpperThresholdMin": null, "UpperThresholdMax": null,
  "LowerThresholdMin": null, "LowerThresholdMax": null, "RelativeThresholdMin": null, "RelativeThresholdMax": null,
  "Roles": ["Public", "Elevated"]})";

// Compared as text, so key order and spacing must match what the module sends exactly.
std::string SchemaChanged(const std::string& type) {
  return R"({"NamespaceChanged":{"ProviderSchemaChanged":{"instance":"TestNode","schema_type":")" + type + "\"}}}";
}

TEST_F(Delegate, DerivesEventsCapabilitiesAndMissingSchemas) {
  const TestProvider delegate(&host, script, {{SchemaType::DATA, R"({"properties": {"A": {"type": "number"}}})"}},
                              "null");

  // The type of A in the DATA schema becomes the type of CurrentValue. CurrentTime is described
  // but not required.
  EXPECT_EQ(delegate.GetSchemaOfType(SchemaType::EVENT), json::parse(R"({"properties": {"A": {
    "type": "object", "required": ["TriggerType", "CurrentValue"], "additionalProperties": false,
    "properties": {"TriggerType": {"type": "string", "enum": ["Sampling"]}, "CurrentValue": {"type": "number"},
                   "CurrentTime": {"type": "integer", "format": "time-stamp"}}}}})"));
  EXPECT_EQ(delegate.GetCapabilities(), json::parse(CapabilitiesOf(std::string(R"({"A": )") + kDefaultLimits + "}")));
  // A schema that was not given accepts only an empty object.
  for (const SchemaType type : {SchemaType::COMMAND, SchemaType::RESULT, SchemaType::INIT}) {
    EXPECT_EQ(delegate.GetSchemaOfType(type), json::parse(R"({"$schema": "http://json-schema.org/draft-07/schema#",
      "type": "object", "properties": {}, "additionalProperties": false})"));
  }
  // A configuration of null becomes an object with an empty init, so later readers find the key.
  EXPECT_EQ(delegate.GetConfig().dump(), R"({"init":{}})");
  // Only the schema that was passed in is announced, not the four that were filled in.
  EXPECT_THAT(host.Notifications(), ElementsAre(SchemaChanged("DATA")));
}

TEST_F(Delegate, KeepsWhatTheProviderDeclares) {
  Ovr::SchemaMap schemas = kDataOnly;
  // Declares an event for Limit but none for Core: the first must stay as written and the second
  // must be derived beside it.
  schemas[SchemaType::EVENT] = R"({"properties": {"Limit": {"title": "own"}}})";
  schemas[SchemaType::INIT] = R"({"required": ["port"]})";
  const TestProvider delegate(&host, script, schemas, R"({"init": {"port": 1}})",
                              CapabilitiesOf(R"({"Core": {"SamplingIntervalMin": 200}})"));

  const json& events = delegate.GetSchemaOfType(SchemaType::EVENT).at("properties");
  EXPECT_EQ(events.at("Limit").dump(), R"({"title":"own"})");
  EXPECT_TRUE(events.contains("Core"));
  json limits = {{"Core", json::parse(kDefaultLimits)}, {"Limit", json::parse(kDefaultLimits)}};
  // Limits are merged key by key. Core keeps its declared 200 instead of 1000 and receives the
  // seven other defaults.
  limits["Core"]["SamplingIntervalMin"] = 200;
  EXPECT_EQ(delegate.GetCapabilities().at("body").at("PropertyCapabilities"), limits);
  // One notification for each declared schema. EVENT appears because it was declared, not because
  // Core was added to it.
  EXPECT_THAT(host.Notifications(), ElementsAre(SchemaChanged("DATA"), SchemaChanged("EVENT"), SchemaChanged("INIT")));
}

TEST_F(Delegate, DataWithoutPropertiesHasNoEvents) {
  const TestProvider delegate(&host, script, {{SchemaType::DATA, "{}"}});
  EXPECT_TRUE(delegate.GetSchemaOfType(SchemaType::EVENT).is_null());
}

TEST_F(Delegate, UnknownSchemaTypesGetNoEntry) {
  const TestProvider delegate(&host, script);
  // Entries of their own would be different objects.
  const json& none = delegate.GetSchemaOfType(SchemaType::NONE);
  EXPECT_TRUE(none.is_null());
  // Equal addresses show that the lookup hands out one shared null and inserts nothing.
  // ManyThreadsShareOneProvider relies on this when several threads ask for unknown types at once.
  EXPECT_EQ(&none, &delegate.GetSchemaOfType(static_cast<SchemaType>(6)));
}

TEST_F(Delegate, RefusesBadConstructionArguments) {
  const auto construct = [&](const Ovr::SchemaMap& schemas, const char* configuration,
                             const std::string& capabilities) {
    return Thrown([&] { TestProvider(&host, script, schemas, configuration, capabilities); });
  };
  const std::string invalid = "JsonException 600: Failed to validate against JSON schema: ";
  const std::string badSchema =
      "InvalidArgumentException 400: Invalid schema  : DATA : when updating schema for provider TestNode : ";

  // `Thrown` turns an exception into text with its type, code and message, so these checks pin the
  // kind of the failure as well as its wording.
  EXPECT_EQ(Thrown([&] { TestProvider(nullptr, script); }), "ProviderException 50000: Framework pointer is null");
  // Text after the JSON value, even a comment, makes the configuration unreadable.
  EXPECT_THAT(construct({}, "{} // no", "{}"), StartsWith("json: [json.exception.parse_error"));
  EXPECT_THAT(construct({}, "[]", "{}"), EndsWith("cannot use operator[] with a string argument with array"));
  EXPECT_THAT(construct({}, R"({"init": {"a": 1}})", "{}"), StartsWith(invalid + "Provider init for TestNode : At "));
  EXPECT_THAT(construct({}, "{}", "5"), StartsWith("invalid_argument: "));
  EXPECT_THAT(construct({}, "{}", CapabilitiesOf(R"({"A": {"x": 1}})")),
              StartsWith(invalid + "Provider capabilities for TestNode : Failed to validate against JSON schema: "));
  EXPECT_THAT(construct({{SchemaType::DATA, "{"}}, "{}", "{}"), StartsWith(badSchema + "[json.exception.parse_error"));
  EXPECT_THAT(construct({{SchemaType::DATA, R"({"properties": 1})"}}, "{}", "{}"),
              StartsWith(badSchema + "[json.exception.type_error"));
  // None of the refused constructions told the host about a schema.
  EXPECT_THAT(host.Notifications(), IsEmpty());
}

TEST_F(Delegate, SettersAndCommandAreUnsupportedByDefault) {
  Ovr::ProviderDelegate delegate(&host, kDataOnly, "{}", "{}");
  const std::string unsupported = "ProviderException 50000: Unsupported method by provider: A.b :: ";
  // The generic lambda keeps the argument's own type, so overload resolution runs separately for a
  // character pointer, a string, a double, an integer and a bool.
  const auto set = [&](auto value) { return Thrown([&] { delegate.SetValue("A.b", value); }); };
  EXPECT_THAT((std::vector{set("x"), set(std::string("x")), set(1.5), set(int64_t{1}), set(true)}),
              testing::Each(unsupported + "SetValue"));
  EXPECT_EQ(Thrown([&] { delegate.ExecuteCommand("A.b", "{}"); }), unsupported + "ExecuteCommand");
}

}  // namespace
