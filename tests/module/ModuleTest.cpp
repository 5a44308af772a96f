/*
 * Checks three parts of a module: the JSON text of its own properties, the pin that holds it
 * loaded, and the API object that gives a manifest and creates providers. The first two run on a
 * simulated Windows. A test boots it with a module file, may then make a call fail, and afterwards
 * looks at results, call counts and open handles. Each boot starts the counts afresh, so it comes
 * first. The API tests boot nothing and use a fake framework as host.
 */
#include <gmock/gmock.h>

#include <future>

#include "FakeFramework.h"
#include "JsonValidator.h"
#include "ModulePin.h"
#include "OvrExports.h"
#include "ProviderApi.h"
#include "Simulator.h"
#include "SystemModule.h"
#include "Thrown.h"

namespace {

using namespace std::string_literals;
using nlohmann::json;
using testing::StartsWith;

// An entry under this key is four bytes, language then code page, low byte first. As hex digits it
// names the block with the strings: 07 04 B0 04 leads to 040704b0.
constexpr const char* kTranslations = R"(\VarFileInfo\Translation)";

void BootWith(const sim::ModuleFile& file) { sim::Boot({.module = file}); }

// The drive and backslash take three characters, so a length below 3 would wrap the unsigned
// subtraction.
sim::ModuleFile WithPathOf(size_t length) { return {.path = R"(C:\)" + std::string(length - 3, 'a')}; }

json PropertiesBody() {
  const json document = json::parse(GetDllProperties());
  Ovr::JsonValidator().Validate(document);
  return document.at("body");
}

// The s suffix keeps nulls inside a value: "First" shows that a value ends at its first null, and
// "1.2" that it may have none. The end of the path is a literal of its own because a raw string
// would not read \xE9 as an escape. The ninth byte of the translations makes no whole entry and
// must change nothing.
TEST(Properties, ComeFromTheFirstTranslationThatHasThemAndAreEscaped) {
  BootWith({R"(C:\Host/sub\Caf)"
            "\xE9.dll",
            {{kTranslations, "\x07\x04\xB0\x04\x09\x04\xE4\x04\x11"},
             {R"(\StringFileInfo\040704b0\ProductName)", "First\0junk"s},
             {R"(\StringFileInfo\040904e4\ProductName)", "Second\0"s},
             {R"(\StringFileInfo\040904e4\ProductVersion)", "1.2"},
             {R"(\StringFileInfo\040904e4\CompanyName)", "The \"Q\" Company\0"s},
             {R"(\StringFileInfo\040904e4\FileDescription)", "a\\b\n\0"s},
             {R"(\StringFileInfo\040904e4\LegalCopyright)", "\xA9 2026\0"s}}});
  // Compares the text itself, as parsing would hide the escapes, the tabs and the order of the
  // keys.
  EXPECT_STREQ(GetDllProperties(),
               "{\n"
               "\t\"schema_type\": \"module_properties\",\n"
               "\t\"schema_revision\": 1,\n"
               "\t\"body\": {\n"
               "\t\t\"filename\": \"Caf\\u00e9.dll\",\n"
               "\t\t\"is_debug_build\": false,\n"
               "\t\t\"is_debug_runtime\": false,\n"
               "\t\t\"is_static_runtime\": true,\n"
               "\t\t\"product_copyright\": \"\\u00a9 2026\",\n"
               "\t\t\"product_description\": \"a\\\\b\\n\",\n"
               "\t\t\"product_name\": \"First\",\n"
               "\t\t\"product_vendor\": \"The \\\"Q\\\" Company\",\n"
               "\t\t\"product_version\": \"1.2\",\n"
               "\t\t\"sdk_version\": \"2.2.10204.7\"\n"
               "\t}\n"
               "}\n");
  EXPECT_EQ(PropertiesBody().at("product_copyright"), "\xC2\xA9 2026");
  EXPECT_EQ(sim::OpenHandles(), 0u);
}

TEST(Properties, AreEmptyWithoutAVersionResource) {
  BootWith({.path = "Bare.dll"});
  EXPECT_EQ(PropertiesBody().at("filename"), "Bare.dll");
  EXPECT_EQ(PropertiesBody().at("product_name"), "");
}

TEST(Properties, AreEmptyWhenTheVersionResourceFindsNoMemory) {
  BootWith(
      {.path = "Big.dll",
       .versionResource = {{kTranslations, "\x09\x04\xE4\x04"}, {R"(\StringFileInfo\040904e4\ProductName)", "Big"}}});
  // The resource does hold a name, so the empty values below come from the failed read and not
  // from a bare file.
  sim::OnCall(sim::Call::ReadVersionResource, [] { throw std::bad_alloc(); });
  const json body = PropertiesBody();
  EXPECT_EQ(body.at("filename"), "Big.dll");
  // The product name is the one value that the resource holds.
  for (const char* key :
       {"product_copyright", "product_description", "product_name", "product_vendor", "product_version"}) {
    EXPECT_EQ(body.at(key), "") << key;
  }
}

TEST(Properties, AStaleLastErrorIsNoFailure) {
  BootWith({});
  sys::ModuleReference none;
  sys::LoadModule(u"nosuch.dll", none);
  // Without an error left behind, the next check would prove nothing.
  ASSERT_NE(sys::LastError(), sys::kOk);
  EXPECT_EQ(Thrown(GetDllProperties), "nothing");
}

// Four failures come before the one success, so a failure must leave no result behind for later
// calls.
TEST(Properties, AFailureIsTriedAgain) {
  for (const sim::Call call : {sim::Call::ReferenceOwnModule, sim::Call::GetModulePath}) {
    BootWith({});
    sim::Fail(call);
    EXPECT_EQ(Thrown(GetDllProperties), "OvrException 1: Error Reading Module Path [6]");
    EXPECT_EQ(sim::OpenHandles(), 0u);
  }
  BootWith({});
  sim::Fail(sim::Call::CodePageToUtf16);
  EXPECT_THROW(GetDllProperties(), std::system_error);

  // With its terminating null, a path of 259 characters fills 260. One more is refused here, not
  // cut.
  BootWith(WithPathOf(260));
  EXPECT_EQ(Thrown(GetDllProperties), "OvrException 1: Error Reading Module Path [122]");
  EXPECT_EQ(sim::OpenHandles(), 0u);
  BootWith(WithPathOf(259));
  EXPECT_EQ(PropertiesBody().at("filename"), std::string(256, 'a'));
}

TEST(Properties, AreBuiltOnce) {
  BootWith({});
  std::vector<std::future<const char*>> callers;
  // The async policy gives each call its own thread, and keeping the futures lets the calls
  // overlap: a dropped one would wait in its destructor.
  for (int i = 0; i < 4; ++i) callers.push_back(std::async(std::launch::async, GetDllProperties));
  // Compares addresses, not text. The threads and this loop make eight calls, yet the path is read
  // once.
  for (auto& caller : callers) EXPECT_TRUE(caller.get() == GetDllProperties());
  EXPECT_EQ(sim::CallCount(sim::Call::GetModulePath), 1u);
}

TEST(Pin, HoldsOneReference) {
  BootWith(WithPathOf(259));
  PinModule();
  PinModule();
  EXPECT_EQ(sim::CallCount(sim::Call::LoadModule), 1u);
  EXPECT_EQ(sim::OpenHandles(), 1u);
  UnpinModule();
  UnpinModule();
  EXPECT_EQ(sim::OpenHandles(), 0u);
  // A handle closed twice would not show in the open count, but it does here.
  EXPECT_EQ(sim::StaleHandleUses(), 0u);
}

// The simulated loader finds only the module's whole path, so a path that was cut would pin nothing.
TEST(Pin, HoldsTheModuleWhateverTheLengthOfItsPath) {
  // Up to the longest that Windows allows, 32,767 characters.
  for (const size_t length : {3, 259, 260, 287, 32767}) {
    SCOPED_TRACE(length);
    BootWith(WithPathOf(length));
    PinModule();
    EXPECT_EQ(sim::CallCount(sim::Call::LoadModule), 1u);
    EXPECT_EQ(sim::OpenHandles(), 1u);
    UnpinModule();
    EXPECT_EQ(sim::OpenHandles(), 0u);
  }
  // The first reading fits a short path.
  BootWith(WithPathOf(259));
  PinModule();
  EXPECT_EQ(sim::CallCount(sim::Call::GetModulePath), 1u);
  UnpinModule();
}

TEST(Pin, IsLeftOutWhenAStepFails) {
  for (const sim::Call call : {sim::Call::FindOwnModule, sim::Call::GetModulePath, sim::Call::LoadModule}) {
    BootWith({});
    sim::Fail(call);
    PinModule();
    EXPECT_EQ(sim::OpenHandles(), 0u);
  }
  // The second reading of a long path fails, or finds it longer than any that Windows has.
  BootWith(WithPathOf(300));
  // Lets the first reading through. It cannot hold 300 characters, and the cut path must not be
  // loaded when the second fails.
  sim::Fail(sim::Call::GetModulePath, {.skip = 1});
  PinModule();
  EXPECT_EQ(sim::CallCount(sim::Call::GetModulePath), 2u);
  EXPECT_EQ(sim::CallCount(sim::Call::LoadModule), 0u);
  EXPECT_EQ(sim::OpenHandles(), 0u);
  BootWith(WithPathOf(32768));
  PinModule();
  EXPECT_EQ(sim::CallCount(sim::Call::LoadModule), 0u);
  EXPECT_EQ(sim::OpenHandles(), 0u);
}

TEST(Api, GivesAValidManifest) {
  IProviderApi* api = ProviderApiCreate();
  std::string buffer(2000, '#');
  uint32_t size = 0;
  EXPECT_EQ(api->GetManifest(nullptr, &size), 2u);
  EXPECT_EQ(api->GetManifest(buffer.data(), nullptr), 2u);
  // A buffer that is too small is answered with 3, and size then holds what is needed, terminating
  // null included.
  EXPECT_EQ(api->GetManifest(buffer.data(), &size), 3u);
  uint32_t capacity = 2000;
  EXPECT_EQ(api->GetManifest(buffer.data(), &capacity), 0u);
  EXPECT_EQ(capacity, 2000u);
  ProviderApiDestroy(api);
  ProviderApiDestroy(nullptr);

  const std::string text = buffer.substr(0, buffer.find('\0'));
  EXPECT_EQ(size, text.size() + 1);
  // The ordered type keeps the keys as they stand, where plain json would sort them.
  EXPECT_EQ(text, "\n" + nlohmann::ordered_json::parse(text).dump(1, '\t') + "\n");
  EXPECT_EQ(Thrown([&] { Ovr::JsonValidator().Validate(json::parse(text)); }), "nothing");
}

struct Plain : Ovr::ProviderDelegate {
  Plain(Ovr::IFramework* framework, const std::string& configuration)
      : ProviderDelegate(framework, {}, configuration, "{}") {}
};

// Is itself a ProviderBase around a Plain, so its GetData answers without asking the delegate.
struct OwnFront : Ovr::ProviderBase {
  OwnFront(Ovr::IFramework* framework, const std::string& configuration)
      : ProviderBase(std::make_unique<Plain>(framework, configuration)) {}
  std::string GetData(const std::string&) override { return "own"; }
};

const Ovr::ProviderFactoryMap kFactories = {{"Plain", Ovr::CreateProviderInstance<Plain>},
                                            {"OwnFront", Ovr::CreateProviderInstance<OwnFront>}};

TEST(Api, CreatesProvidersThatOutliveIt) {
  FakeFramework host;
  for (const auto& [className, data] : {std::pair{"Plain", "null"}, std::pair{"OwnFront", "own"}}) {
    // The API object is a temporary that ends with this statement, so the provider must not depend
    // on it. A new provider counts no reference yet: AddRef makes it 1, Release 0.
    Ovr::IProvider* provider = Ovr::ProviderApi("", kFactories).CreateProvider(&host, className, "{}");
    EXPECT_EQ(provider->AddRef(), 1u);
    EXPECT_EQ(provider->GetData(""), data);
    EXPECT_EQ(provider->Release(), 0u);
  }
}

TEST(Api, RefusesWhatItCannotCreate) {
  FakeFramework host;
  Ovr::ProviderApi api("", kFactories);
  const auto create = [&](Ovr::IFramework* framework, const char* className, const char* configuration) {
    return Thrown([&] { api.CreateProvider(framework, className, configuration); });
  };
  const std::string failed = "FrameworkException 100: Failed to create instance of ";
  EXPECT_EQ(create(&host, "plain", "{}"), failed + "plain");
  EXPECT_EQ(create(nullptr, "Plain", "{}"), failed + "Plain");
  EXPECT_EQ(create(nullptr, "Corvane.Ovr.Framework", "{}"), failed + "Corvane.Ovr.Framework");
  // Faults in the configuration keep their own exceptions and do not become the message above.
  EXPECT_THAT(create(&host, "Plain", R"({"init": 1})"), StartsWith("JsonException 600: "));
  EXPECT_THAT(create(&host, "Plain", R"({"children": [1]})"), StartsWith("json: "));
}

}  // namespace
