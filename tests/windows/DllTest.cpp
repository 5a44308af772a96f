#include <gmock/gmock.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "FakeFramework.h"
#include "LoadedModule.h"
#include "OvrExceptions.h"
#include "Program.h"
#include "Thrown.h"

namespace {

using nlohmann::json;

class Dll : public testing::Test {
 protected:
  template <class T>
  const T* At(size_t offset) const {
    return reinterpret_cast<const T*>(static_cast<const char*>(module.Handle()) + offset);
  }

  const host::LoadedModule module{Built("TorvikProvider.dll")};
};

TEST_F(Dll, ExportsExactlySixFunctions) {
  const auto* headers = At<IMAGE_NT_HEADERS>(At<IMAGE_DOS_HEADER>(0)->e_lfanew);
  const auto* exports =
      At<IMAGE_EXPORT_DIRECTORY>(headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
  std::vector<std::string> names;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.emplace_back(At<char>(At<DWORD>(exports->AddressOfNames)[i]));
  EXPECT_EQ(exports->NumberOfFunctions, 6u);
  EXPECT_THAT(names, testing::UnorderedElementsAre("ProviderApiCreate", "ProviderApiDestroy", "ProviderApiRevision",
                                                   "GetDllVersion", "GetDllBuildType", "GetDllProperties"));

  EXPECT_EQ(MODULE_EXPORT(module, ProviderApiRevision)(), 5u);
  EXPECT_EQ(MODULE_EXPORT(module, GetDllVersion)(), 0x0002000227DC0007u);
  EXPECT_EQ(MODULE_EXPORT(module, GetDllBuildType)(), 1024u);
}

TEST_F(Dll, ImportsOnlyWhatWindowsSupplies) {
  std::set<std::string> libraries;
  for (auto import : module.Imports()) {
    std::ranges::transform(import.library, import.library.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
    libraries.insert(import.library);
  }
  EXPECT_THAT(libraries, testing::Contains("kernel32.dll"));
  EXPECT_THAT(libraries, testing::IsSubsetOf({"advapi32.dll", "cfgmgr32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
                                              "oleaut32.dll", "pdh.dll", "powrprof.dll", "user32.dll", "version.dll"}));
}

TEST_F(Dll, ReadsItsOwnVersionResource) {
  SetLastError(ERROR_ACCESS_DENIED);
  const json body = json::parse(MODULE_EXPORT(module, GetDllProperties)()).at("body");
  EXPECT_EQ(body.at("filename"), "TorvikProvider.dll");
  EXPECT_EQ(body.at("product_name"), "Torvik Provider");
  EXPECT_EQ(body.at("product_vendor"), "Corvane Corp");
  EXPECT_EQ(body.at("product_copyright"), "Copyright \xC2\xA9 Corvane Corp");
  EXPECT_NE(body.at("product_version"), "");
  EXPECT_NE(body.at("product_description"), "");
}

TEST_F(Dll, OffersTwoClassesAndRefusesOthers) {
  IProviderApi* api = MODULE_EXPORT(module, ProviderApiCreate)();
  char manifest[2000];
  uint32_t size = sizeof(manifest);
  ASSERT_EQ(api->GetManifest(manifest, &size), 0u);
  const json body = json::parse(std::string(manifest)).at("body");
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(body.at("kCPUPerformance").at("unique_id"), "BFFE56B6-86F6-4E25-86EF-CD7C19DB41D5");
  EXPECT_EQ(body.at("kCPUPerformance_Info").at("unique_id"), "21B687C4-3787-41C4-9501-9A86D6F86734");

  FakeFramework framework;
  EXPECT_EQ(Thrown([&] { api->CreateProvider(&framework, "nosuch", "{}"); }),
            "FrameworkException 100: Failed to create instance of nosuch");
  MODULE_EXPORT(module, ProviderApiDestroy)(api);
}

TEST_F(Dll, StaysLoadedAfterFreeLibrary) {
  // A DLL that does not pin itself goes.
  ASSERT_TRUE(FreeLibrary(static_cast<HMODULE>(host::LoadedModule(Built("TestModule.dll")).Handle())));
  EXPECT_EQ(GetModuleHandleW(L"TestModule.dll"), nullptr);

  // Reading the properties takes a reference, and must give back just that one.
  MODULE_EXPORT(module, GetDllProperties)();
  ASSERT_TRUE(FreeLibrary(static_cast<HMODULE>(module.Handle())));
  EXPECT_EQ(GetModuleHandleW(L"TorvikProvider.dll"), module.Handle());
}

// What a test makes deeper than the standard library's removal can reach, taken away deepest first however the test
// ends. A file that a process still holds stays, and with it the folders above it.
struct DeepRemoval {
  DeepRemoval() = default;
  DeepRemoval(const DeepRemoval&) = delete;
  DeepRemoval& operator=(const DeepRemoval&) = delete;
  ~DeepRemoval() {
    for (auto made = paths.rbegin(); made != paths.rend(); ++made) {
      if (!DeleteFileW(made->c_str())) RemoveDirectoryW(made->c_str());
    }
  }

  std::vector<std::wstring> paths;
};

// Only the \\?\ form of a path can name a file deeper than 260 characters. Pinned, the module outlives the host's
// FreeLibrary whatever the length of its path; unpinned, a thread that it had left behind would return into nothing.
// A host of its own loads the copy, so that the copy and its folders can go once that host has ended.
TEST(LongPath, TheModuleStaysLoadedAfterFreeLibrary) {
  constexpr size_t kFolderNameLength = 100;
  constexpr size_t kFolderDepth = 3;
  constexpr size_t kLongestShortPath = 259;
  constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";
  std::filesystem::path made;
  {
    const TempFolder folder;
    DeepRemoval removal;
    made = folder.Path();
    std::wstring path = std::wstring(kLongPathPrefix) + folder.Path().wstring();
    for (size_t depth = 0; depth < kFolderDepth; ++depth) {
      path += L"\\" + std::wstring(kFolderNameLength, L'd');
      ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
      removal.paths.push_back(path);
    }
    path += L"\\TorvikProvider.dll";
    ASSERT_GT(path.size() - kLongPathPrefix.size(), kLongestShortPath);
    ASSERT_TRUE(CopyFileW(Built("TorvikProvider.dll").c_str(), path.c_str(), TRUE)) << GetLastError();
    removal.paths.push_back(path);

    const Outcome outcome = RunProgram(Built("FreeingHost.exe"), L'"' + path + L'"', folder);
    EXPECT_EQ(outcome.status, 0u) << outcome.errors;
  }
  EXPECT_FALSE(std::filesystem::exists(made)) << made;
}

// Each side has its own copy of the C++ runtime.
TEST(TestModule, CatchesTheHostsExceptionsByType) {
  const host::LoadedModule module(Built("TestModule.dll"));
  IProviderApi* api = MODULE_EXPORT(module, ProviderApiCreate)();
  FakeFramework framework;
  framework.OnChild([](const FakeFramework::Child& child) {
    if (child.name == "A") throw Ovr::TimeoutException("reported", 1);
    throw Ovr::LimitExceededException("passed on", 2);
  });
  const char* configuration = R"({"children": [{"name": "A", "class": "X"}, {"name": "B", "class": "Y"}]})";
  EXPECT_EQ(Thrown([&] { api->CreateProvider(&framework, "Probe", configuration); }),
            "LimitExceededException 2: passed on");
  EXPECT_THAT(framework.Notifications(), testing::Contains(testing::HasSubstr(R"("Node":"X")")));
  MODULE_EXPORT(module, ProviderApiDestroy)(api);
}

}  // namespace
