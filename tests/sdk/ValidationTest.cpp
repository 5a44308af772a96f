/*
 * Checks how documents are accepted or refused, and with which exception, from parsing through the
 * header and body schemas to the translation of exceptions at the boundary. Nearly every check
 * goes through Thrown, which turns the outcome of a call into text: the exception's type, its code
 * if it has one and its message, or "nothing". Expectations therefore compare strings, by prefix
 * where the rest of the message is not fixed. The out-of-memory test instead catches exceptions
 * itself, because it has to switch the allocation faults off before it can report anything.
 */
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "AllocationFaults.h"
#include "JsonInput.h"
#include "JsonValidator.h"
#include "OvrExceptions.h"
#include "Rethrow.h"
#include "SchemaValidation.h"
#include "Thrown.h"

namespace {

using nlohmann::json;
using testing::AllOf;
using testing::HasSubstr;
using testing::StartsWith;

// The parsing is inside the lambda as well, so a syntax error in the document would come back as
// text instead of ending the test.
std::string Validate(const std::string& document) {
  return Thrown([&] { Ovr::JsonValidator().Validate(json::parse(document)); });
}

std::string Document(const std::string& type, int64_t revision, const std::string& body) {
  // A malformed body throws here, outside Thrown, so a typing mistake in a test body cannot pass
  // for a refusal by the validator.
  return json{{"schema_type", type}, {"schema_revision", revision}, {"body", json::parse(body)}}.dump();
}

TEST(Validation, NamesTheFirstViolationAndItsPath) {
  const json schema = json::parse(R"({"properties": {"list": {"items": {"type": "integer"}}}})");
  const auto validate = [](const json& rules, const char* text) {
    return Thrown([&] { Ovr::ValidateWithSchema(rules, json::parse(text)); });
  };
  // Both "2" at index 1 and "3" at index 2 break the rule; the message has to name index 1.
  EXPECT_THAT(validate(schema, R"({"list": [1, "2", "3"]})"), StartsWith("invalid_argument: At <root>[list][1]: "));
  // The boolean schema false refuses every instance, so there is no type or keyword involved in
  // this refusal.
  EXPECT_THAT(validate(false, "1"), StartsWith("invalid_argument: "));
  // A malformed schema is an exception too, and the validator is free again afterwards.
  EXPECT_THAT(validate(json{{"type", "nosuch"}}, "1"), StartsWith("runtime_error: "));
  EXPECT_EQ(validate(schema, R"({"list": [1, 2]})"), "nothing");
}

// The validation library answers a null from its own allocator, which a sub-schema keeps for the constraints that it
// receives, with an error of its own. That is running out of memory like any other, wherever it happens.
TEST(Validation, RunningOutOfMemoryInsideTheLibraryIsABadAlloc) {
  const json schema =
      json::parse(R"({"properties": {"a": {"type": "integer", "minimum": 1}, "b": {"items": {"type": "string"}}}})");
  const json instance = json::parse(R"({"a": 2, "b": ["x"]})");
  size_t failures = 0;
  // Each round grants one allocation more than the last before the fault strikes, so the failure
  // wanders through every allocation of the validation. The round in which nothing failed ends the
  // loop.
  for (size_t skip = 0;; ++skip) {
    // The outcome is kept in flags because an assertion may allocate for its message, and would
    // then meet the injected fault itself.
    bool outOfMemory = false;
    bool otherError = false;
    FailAllocations({.skip = skip});
    try {
      Ovr::ValidateUnshared(schema, instance);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (...) {
      otherError = true;
    }
    // Read the count before clearing the faults, and clear them before the first expectation
    // below.
    const bool failed = FailedAllocations() != 0;
    ClearAllocationFaults();
    if (!failed) {
      EXPECT_FALSE(outOfMemory || otherError) << "with every allocation granted";
      break;
    }
    EXPECT_TRUE(outOfMemory) << "allocation " << skip;
    ++failures;
  }
  // Without this the test would pass with nothing tested if the very first round met no fault.
  EXPECT_GT(failures, 0U);
}

TEST(Validation, ChecksTheHeaderOfAFrameworkDocument) {
  // In turn: an array in place of an object, an empty body, an extra member, a revision given as
  // text, and no schema_type. These fail as invalid_argument, unlike a well-formed header with an
  // unknown type or revision, which gives JsonException 600 below.
  for (const char* malformed : {
           R"([])",
           R"({"schema_type": "provider_config", "schema_revision": 1, "body": {}})",
           R"({"schema_type": "provider_config", "schema_revision": 1, "body": {"init": {}}, "more": 1})",
           R"({"schema_type": "provider_config", "schema_revision": "1", "body": {"init": {}}})",
           R"({"schema_revision": 1, "body": {"init": {}}})",
       }) {
    EXPECT_THAT(Validate(malformed), StartsWith("invalid_argument: ")) << malformed;
  }
  // The type is compared with regard to case: only the capital P differs from a known name.
  EXPECT_EQ(Validate(Document("Provider_config", 1, R"({"init": {}})")),
            "JsonException 600: Invalid JSON schema: Provider_config schema_type is missing or invalid");
  // The second value is 4294967301, whose low 32 bits are 5, the revision that provider_manifest
  // accepts. It would slip through if the number were narrowed before the comparison. The body is
  // no valid manifest either, so the message also shows that the revision is checked first.
  for (const int64_t revision : {int64_t{4}, (int64_t{1} << 32) + 5}) {
    EXPECT_EQ(Validate(Document("provider_manifest", revision, R"({"a": 1})")),
              "JsonException 600: Invalid JSON schema: provider_manifest schema_revision is missing  or invalid");
  }
}

TEST(Validation, ChecksTheBodyOfEachFrameworkType) {
  const auto version = [](const std::string& text) {
    return R"({"A": {"unique_id": "u", "version": ")" + text + "\"}}";
  };
  // Puts one node at the root of the namespace. One refused tree has its fault, a missing name,
  // two levels below that root, so the rules for a node must apply recursively.
  const auto tree = [](const std::string& node) { return R"({"modules": [], "namespace": )" + node + "}"; };
  // Bodies that must pass and bodies that must fail, for one type and revision. An empty list
  // checks nothing: module_properties has only a refusal.
  const struct {
    const char* type;
    int revision;
    std::vector<std::string> good, bad;
  } cases[] = {
      {"provider_manifest",
       5,
       {version("0.1"), version("65535.59999.0"), version("7"),
        R"({"A": {"unique_id": "u", "version": "1", "attach": [{"location": "l", "name": "n", "init": {}}]}})"},
       {version("1.2.3.4"), version("01"), version("65536"), version("1."), version("1x2"),
        R"({"A": {"version": "1"}})", R"({"A": {"unique_id": "u", "version": "1", "attach": [{"name": "n"}]}})"}},
      {"platform_config",
       4,
       {tree(R"({"name": "n", "class": "c", "more": 1, "children": [{"name": "m", "class": "c"}]})")},
       {tree(R"({"name": "n"})"), R"({"namespace": {"name": "n", "class": "c"}})",
        tree(R"({"name": "n", "class": "c", "children": [{"name": "m", "class": "c", "children": [{"class": "c"}]}]})"),
        R"({"modules": [], "namespace": {"name": "n", "class": "c"}, "options": {"other": true}})"}},
      {"provider_config", 1, {R"({"local_providers": ["a"], "init": {}})"}, {R"({"local_providers": [1]})"}},
      {"provider_catalog", 1, {R"({"provider_packages": []})"}, {R"({"provider_packages": [], "more": 1})"}},
      {"module_properties", 1, {}, {R"({"filename": "a.dll"})"}},
      {"get_properties",
       1,
       {R"({"properties_type": ["namespace", "catalog"]})"},
       {R"({"properties_type": ["namespace", "other"]})"}},
      {"provider_capabilities",
       1,
       {R"({"PropertyCapabilities": {}})",
        R"({"PropertyCapabilities": {"A": {"UpperThresholdMax": null, "Roles": []}}})"},
       {R"({"PropertyCapabilities": {"A": {"SamplingIntervalMin": 1.5}}})",
        R"({"PropertyCapabilities": {"A": {"x": 1}}})"}},
      {"event_settings",
       1,
       {R"({"TriggerSampling": {"SamplingInterval": 5}})",
        R"({"TriggerThreshold": {"SamplingInterval": 5, "RelativeThreshold": 0.5}})"},
       {R"({"TriggerSampling": {}})", R"({"TriggerThreshold": {"SamplingInterval": 5}})"}},
      {"framework_event_settings", 1, {R"({"NodeStatusEventPaths": ["a"]})"}, {R"({"NodeStatusEventPaths": []})"}},
  };
  for (const auto& test : cases) {
    for (const auto& body : test.good) EXPECT_EQ(Validate(Document(test.type, test.revision, body)), "nothing") << body;
    for (const auto& body : test.bad) {
      // The prefix proves that the body's schema refused the document; a header fault would give
      // another message.
      EXPECT_THAT(Validate(Document(test.type, test.revision, body)),
                  StartsWith("JsonException 600: Failed to validate against JSON schema: At <root>"))
          << body;
    }
  }
}

TEST(ParseJson, LimitsNestingButNotBracketsInTexts) {
  const auto parse = [](const std::string& text) { return Thrown([&] { (void)Ovr::ParseJson(text); }); };
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Two neighbours inside one outer bracket reach exactly the limit, though together they open
  // almost twice as many. The depth has to fall again at each closing bracket.
  EXPECT_EQ(parse("[" + nested(Ovr::kMaxJsonDepth - 1) + "," + nested(Ovr::kMaxJsonDepth - 1) + "]"), "nothing");
  // The escaped quote does not end the text, so the thousand brackets after it are characters and
  // count for nothing.
  EXPECT_EQ(parse(R"("\")" + nested(1000) + "\""), "nothing");
  // In the second text the backslash is itself escaped, so the next quote does end the string and
  // the brackets after it are real nesting.
  for (const std::string& deep : {nested(Ovr::kMaxJsonDepth + 1), R"(["\\",)" + nested(1000) + "]"}) {
    EXPECT_THAT(parse(deep), AllOf(StartsWith("json: [json.exception.parse_error"), HasSubstr("nested too deeply")));
  }
}

// The exact type is deduced, so the throw copies the whole exception and does not slice it to a
// base. The rethrow has to be called inside the handler, where there is a current exception to
// look at.
template <class Exception>
std::string Rethrown(const Exception& exception) {
  return Thrown([&] {
    try {
      throw exception;
    } catch (...) {
      Ovr::RethrowAsDeclaredType();
    }
  });
}

TEST(Rethrow, GivesTheNearestDeclaredType) {
  // A type that the translation cannot know by name; it must come out as its base, with message
  // and code kept.
  struct HostsOwn : Ovr::TimeoutException {
    using TimeoutException::TimeoutException;
  };
  EXPECT_EQ(Rethrown(Ovr::JsonException("m", 1)), "JsonException 1: m");
  EXPECT_EQ(Rethrown(Ovr::ProviderNotFoundException("m", 2)), "ProviderNotFoundException 2: m");
  EXPECT_EQ(Rethrown(Ovr::AccessDeniedException("m", 3)), "AccessDeniedException 3: m");
  EXPECT_EQ(Rethrown(Ovr::InvalidArgumentException("m", 4)), "InvalidArgumentException 4: m");
  EXPECT_EQ(Rethrown(HostsOwn("m", 5)), "TimeoutException 5: m");
  EXPECT_EQ(Rethrown(Ovr::LimitExceededException("m", 6)), "LimitExceededException 6: m");
  EXPECT_EQ(Rethrown(Ovr::FrameworkException("m", 7)), "FrameworkException 7: m");
  EXPECT_EQ(Rethrown(Ovr::ProviderException("m", 8)), "ProviderException 8: m");
  EXPECT_EQ(Rethrown(Ovr::OvrException("m", 9)), "OvrException 9: m");
  // An error of the JSON library also gets the code 600 and keeps its full text.
  EXPECT_EQ(Rethrown(json::type_error::create(302, "m", nullptr)),
            "JsonException 600: [json.exception.type_error.302] m");
  // Standard exceptions are reduced to a base: out_of_range to logic_error, overflow_error to
  // runtime_error, and bad_alloc to plain exception. The text of bad_alloc depends on the standard
  // library, so only its prefix is compared.
  EXPECT_EQ(Rethrown(std::out_of_range("m")), "logic_error: m");
  EXPECT_EQ(Rethrown(std::overflow_error("m")), "runtime_error: m");
  EXPECT_THAT(Rethrown(std::bad_alloc()), StartsWith("exception: "));
  // An int has no message to carry over, so a fixed one stands in.
  EXPECT_EQ(Rethrown(42), "runtime_error: Unknown Exception");
}

}  // namespace
