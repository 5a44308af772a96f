// system/windows/ on what Wine really serves.
#include <gmock/gmock.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <future>

#include "SystemClock.h"
#include "SystemFiles.h"
#include "SystemModule.h"
#include "SystemPower.h"
#include "SystemProcessors.h"
#include "SystemRegistry.h"
#include "SystemSections.h"
#include "SystemWindow.h"
#include "TempFolder.h"
#include "WindowsApi.h"

// This needs Windows' main header first.
#include <objbase.h>

namespace {

using sys::kOk;
using testing::HasSubstr;

// The process id keeps runs at the same time apart, while calls in one process get the same name:
// in process 412, the prefix TorvikTestClass gives TorvikTestClass412. Copying unit by unit is
// lossless because wchar_t has 16 bits on Windows.
std::u16string Unique(const std::wstring& prefix) {
  const std::wstring name = prefix + std::to_wstring(GetCurrentProcessId());
  return {name.begin(), name.end()};
}

TEST(Windows, AFailureIsNeverErrorZero) {
  // With the last error at zero, handing it on as it is would make a failed call look like kOk.
  sys::ClearLastError();
  EXPECT_NE(sys::Check(FALSE), kOk);
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(sys::Check(FALSE), sys::kErrorAccessDenied);
  EXPECT_EQ(sys::Check(TRUE), kOk);
  EXPECT_THAT(sys::ErrorMessage(sys::kErrorAccessDenied), HasSubstr("denied"));
}

TEST(Windows, ClocksAgreeWithTheStandardLibrary) {
  const auto seconds = std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1);
  EXPECT_LT(std::abs(sys::WallClock() / sys::kWallClockTicksPerSecond - seconds), 60);

  int64_t before = 0, after = 0, frequency = 0;
  ASSERT_EQ(sys::ReadPerformanceCounter(before, frequency), kOk);
  sys::Sleep(20);
  ASSERT_EQ(sys::ReadPerformanceCounter(after, frequency), kOk);
  // Multiplied before dividing, since integer division would drop the fraction: at 10,000,000
  // ticks a second, 200,000 ticks give 20 ms this way, but 0 the other way round. The bound of 15
  // leaves room for a sleep that ends early.
  EXPECT_GE((after - before) * 1000 / frequency, 15);
}

TEST(Windows, AModulePathThatDoesNotFitIsCut) {
  sys::Handle module = nullptr;
  ASSERT_EQ(sys::FindOwnModule(module), kOk);
  std::array<char, 4> path;
  // A result equal to the buffer's size is the sign of a cut. The error has to be read next,
  // before another call can replace it.
  EXPECT_EQ(sys::GetModulePath(module, path), path.size());
  EXPECT_EQ(sys::LastError(), sys::kErrorInsufficientBuffer);
  EXPECT_EQ(sys::ExecutablePath().value().filename(), "system_windows_test.exe");
}

TEST(Windows, TheHiddenWindowServesMessagesUntilItsThreadIsToldToQuit) {
  sys::Handle module = nullptr;
  ASSERT_EQ(sys::GetMainModule(module), kOk);
  // FindWindowW looks at every top-level window on the desktop, which other runs on this prefix share.
  const std::u16string windowClass = Unique(L"TorvikTestClass");
  const auto procedure = [](uint32_t message, uintptr_t wParam) {
    // An empty result leaves the message to the default handling, which the text length below
    // depends on.
    return message == WM_POWERBROADCAST ? std::optional<intptr_t>(wParam + 100) : std::nullopt;
  };
  ASSERT_EQ(sys::RegisterWindowClass(module, windowClass, u"Menu", procedure), kOk);
  EXPECT_EQ(sys::RegisterWindowClass(module, windowClass, u"Menu", procedure), sys::kErrorClassAlreadyExists);

  std::promise<sys::Handle> created;
  sys::WindowThread thread;
  const auto body = [&] {
    sys::Handle own = nullptr;
    // Windows delivers a window's messages to the thread that created it, so creation and loop
    // share this thread. An ASSERT here would return before the promise is set, and the test would
    // wait for the handle forever.
    EXPECT_EQ(sys::CreateHiddenWindow(module, windowClass, u"Title", own), kOk);
    created.set_value(own);
    sys::RunMessageLoop(module, own, u"Menu");
  };
  ASSERT_EQ(sys::StartWindowThread(body, thread), kOk);
  const auto window = static_cast<HWND>(created.get_future().get());

  // Only a top-level window is found this way, and only such a one gets the broadcasts.
  EXPECT_EQ(FindWindowW(sys::Wide(windowClass), L"Title"), window);
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  EXPECT_FALSE(IsWindowVisible(window));
  // Sent from another thread, this waits until the loop there has answered. The procedure's 18 +
  // 100 comes back as the result.
  EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, 18, 0), 118);
  EXPECT_EQ(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0), 5);
  // A wait of zero only looks: the thread must still be running before the quit is posted.
  EXPECT_FALSE(sys::WaitForWindowThread(thread.Get(), 0));

  EXPECT_EQ(sys::PostQuit(sys::WindowThreadId(window)), kOk);
  ASSERT_TRUE(sys::WaitForWindowThread(thread.Get(), 30'000));
  EXPECT_FALSE(sys::WindowExists(window));
  EXPECT_EQ(sys::WindowThreadId(window), 0u);
  EXPECT_NE(sys::PostClose(window), kOk);
  // Windows refuses to unregister a class that still has a window, so this has to follow the end
  // of the thread.
  EXPECT_EQ(sys::UnregisterWindowClass(module, windowClass), kOk);
  EXPECT_EQ(sys::UnregisterWindowClass(module, windowClass), sys::kErrorClassDoesNotExist);
}

TEST(Windows, ASecondUserSharesASection) {
  for (const auto security : {sys::SectionSecurity::Default, sys::SectionSecurity::AllUsers}) {
    sys::Section sections[2];
    sys::SectionView views[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(sys::CreateSection(Unique(L"Global\\TorvikTest"), 4, security, sections[i]), kOk);
      ASSERT_EQ(sys::MapSection(sections[i].Get(), 4, views[i]), kOk);
      // A new section starts zeroed, so the first user finds 0 and the second finds the 1 that the
      // first left. Both rounds use one name, so the owners must close at the end of a round, or
      // the next would start from 2.
      EXPECT_EQ((*static_cast<int32_t*>(views[i].Get()))++, i);
    }
    EXPECT_EQ(*static_cast<int32_t*>(views[0].Get()), 2);
  }
}

TEST(Windows, CoresAndGroupsHoldTheActiveProcessors) {
  std::vector<sys::ProcessorRelation> relations;
  ASSERT_EQ(sys::GetProcessorRelations(sys::Relation::All, relations), kOk);
  std::map<sys::Relation, uint32_t> processors;
  for (const auto& relation : relations) {
    // Summed by kind, because one processor appears under several. Two cores with masks 0b0011 and
    // 0b1100 make 4, as does their group's single mask 0b1111.
    for (const auto& part : relation.processors) processors[relation.kind] += std::popcount(part.mask);
  }
  const uint32_t active = sys::ActiveProcessorCount(sys::kAllGroups);
  EXPECT_GT(active, 0u);
  EXPECT_EQ(processors[sys::Relation::Core], active);
  EXPECT_EQ(processors[sys::Relation::Group], active);
}

TEST(Windows, AThreadIsBoundAndReleased) {
  sys::GroupAffinity all, now;
  ASSERT_EQ(sys::GetThreadAffinity(all), kOk);
  // The highest processor that the thread may use: 0b1011 gives 0b1000.
  const uint64_t one = std::bit_floor(all.mask);
  EXPECT_EQ(sys::SetThreadMask(one), kOk);
  EXPECT_EQ(sys::GetThreadAffinity(now), kOk);
  EXPECT_EQ(now.mask, one);
  // An empty mask would leave the thread nowhere to run, so it must be refused.
  EXPECT_NE(sys::SetThreadAffinity({0, all.group}), kOk);
  // Also puts the thread back for the tests that follow on it.
  EXPECT_EQ(sys::SetThreadAffinity(all), kOk);
  EXPECT_EQ(sys::GetThreadAffinity(now), kOk);
  EXPECT_EQ(now, all);
}

// What the residency store needs to know of a file comes with the listing: its kind, its size, even above 4 GiB, and
// its last write, in the wall clock's units.
TEST(Windows, AListingDescribesEachEntry) {
  namespace fs = std::filesystem;
  using std::chrono::system_clock;
  // Removed, with its sparse file of over 5 GiB, however the test ends.
  const TempFolder folder;
  ASSERT_TRUE(fs::create_directory(folder.Path() / "inner"));
  // The size is 5,368,709,127. A listing that lost the upper 32 bits would report 1,073,741,831
  // instead.
  constexpr uint64_t kBytes = (uint64_t{5} << 30) + 7;
  const fs::path file = folder.Write("file", "x");
  fs::resize_file(file, kBytes);
  // Two hours ago, in whole seconds, which every clock on the way can hold.
  const auto written = std::chrono::floor<std::chrono::seconds>(system_clock::now()) - std::chrono::hours(2);
  fs::last_write_time(file, std::chrono::file_clock::from_sys(written));

  std::vector<sys::DirectoryEntry> entries;
  ASSERT_EQ(sys::ListDirectory(folder.Path(), entries), kOk);
  // Two entries mean that the folder's own "." and ".." are left out.
  ASSERT_EQ(entries.size(), 2u);
  // The order of a listing is not part of the test, so the file is moved to the front.
  if (entries[0].name != "file") std::swap(entries[0], entries[1]);
  EXPECT_EQ(entries[0].name, "file");
  EXPECT_EQ(entries[0].kind, sys::DirectoryEntry::Kind::kFile);
  EXPECT_EQ(entries[0].bytes, kBytes);
  const int64_t seconds = written.time_since_epoch() / std::chrono::seconds(1);
  EXPECT_EQ(entries[0].written, seconds * sys::kWallClockTicksPerSecond);
  EXPECT_EQ(entries[1].name, "inner");
  EXPECT_EQ(entries[1].kind, sys::DirectoryEntry::Kind::kDirectory);
}

TEST(Windows, RegistryValuesAreReadAsStored) {
  const std::u16string path = Unique(L"Software\\TorvikTest");
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, sys::Wide(path), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &created, nullptr),
            ERROR_SUCCESS);
  // Volatile, so never saved with the prefix, and deleted however the test ends.
  const struct Deleted {
    const std::u16string& path;
    ~Deleted() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, sys::Wide(path)); }
  } deleted{path};
  // Declared after the deleter, and so destroyed before it: the handle is closed by the time the
  // key is deleted.
  const sys::RegistryKey writable(created);
  const BYTE unterminated[] = {'a', 0, 'b', 0, 'c', 'd'};
  RegSetValueExW(created, L"Number", 0, REG_DWORD, unterminated, 4);
  // Only the first four bytes are stored, "ab" in UTF-16 without a terminating null. The registry
  // keeps them like that, so a reader of text cannot count on finding an end.
  RegSetValueExW(created, L"Text", 0, REG_SZ, unterminated, 4);

  sys::RegistryKey key;
  EXPECT_EQ(sys::OpenMachineKey(path + u"x", key), sys::kErrorFileNotFound);
  ASSERT_EQ(sys::OpenMachineKey(path, key), kOk);
  uint32_t number = 0;
  std::u16string text;
  EXPECT_EQ(sys::CountRegistryValues(key.Get(), number), kOk);
  EXPECT_EQ(number, 2u);
  EXPECT_EQ(sys::GetRegistryValueName(key.Get(), 1, text), kOk);
  EXPECT_EQ(text, u"Text");
  EXPECT_NE(sys::GetRegistryValueName(key.Get(), 2, text), kOk);
  EXPECT_EQ(sys::ReadRegistryText(key.Get(), u"Text", text), kOk);
  EXPECT_EQ(text, u"ab");
  // A number must not pass for text, even though its four bytes are the same as those of Text.
  EXPECT_NE(sys::ReadRegistryText(key.Get(), u"Number", text), kOk);

  std::array<uint8_t, 4> bytes{};
  EXPECT_EQ(sys::ReadRegistryBytes(key.Get(), u"Text", {}, number), sys::kErrorMoreData);
  // One byte short is refused like no room at all, while exactly four bytes are enough, with none
  // added for a terminator.
  EXPECT_EQ(sys::ReadRegistryBytes(key.Get(), u"Text", std::span(bytes).first(3), number), sys::kErrorMoreData);
  EXPECT_EQ(sys::ReadRegistryBytes(key.Get(), u"Text", bytes, number), kOk);
  EXPECT_THAT(bytes, testing::ElementsAre('a', 0, 'b', 0));
}

TEST(Windows, PowerInformationNeedsRoomForEveryProcessor) {
  sys::ProcessorPower power;
  EXPECT_NE(sys::GetFirstProcessorPower(23, power), kOk);
  // The room grows with the processors: 8 of them need 24 * 8 = 192, and even a single one does
  // not fit in 23.
  EXPECT_EQ(sys::GetFirstProcessorPower(24 * sys::ActiveProcessorCount(sys::kAllGroups), power), kOk);
  EXPECT_GT(power.maximumMhz, 0u);
}

TEST(Windows, WmiGivesTheFirstObjectOrTheStepThatFailed) {
  const auto query = [](const char16_t* wmiNamespace) {
    return sys::QueryFirstWmiObject(wmiNamespace, u"SELECT * FROM Win32_OperatingSystem");
  };
  EXPECT_THAT(query(uR"(ROOT\CIMV2)"),
              testing::FieldsAre(sys::WmiStep::None, kOk, HasSubstr("instance of Win32_OperatingSystem")));
  EXPECT_THAT(query(uR"(ROOT\Nosuch)"), testing::FieldsAre(sys::WmiStep::Connect, testing::Ne(kOk), ""));

  // The thread has left the apartment, and so can join another kind, where it stays.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // COM refuses to change the kind of apartment that a thread has joined, so the query stops at
  // its first step.
  EXPECT_EQ(query(uR"(ROOT\CIMV2)").failedStep, sys::WmiStep::InitializeCom);
  // S_FALSE says that the thread is still in its apartment: the failed query has not left it on
  // the test's behalf.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  // S_FALSE counts as a success too, so two calls have to be balanced.
  CoUninitialize();
  CoUninitialize();
}

}  // namespace
