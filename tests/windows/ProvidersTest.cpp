// The real providers, through the built DLL.

#include <gmock/gmock.h>
#include <malloc.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include "FakeFramework.h"
#include "Program.h"
#include "Redirection.h"
#include "ShippedMachines.h"
#include "Simulator.h"

namespace {

using nlohmann::json;

std::string RunHost(const std::string& arguments) {
  const Outcome outcome = RunProgram(Built("TorvikHost.exe"), {arguments.begin(), arguments.end()}, TempFolder());
  EXPECT_EQ(outcome.status, 0U) << outcome.errors;
  return outcome.output;
}

class DllOnShippedMachine : public testing::TestWithParam<std::string> {};

TEST_P(DllOnShippedMachine, GivesWhatTheFileDescribes) {
  EXPECT_EQ(
      json::parse(RunHost("--machine " + GetParam())),
      json({{"kCPUPerformance", ExpectedPerformance(GetParam())}, {"kCPUPerformance_Info", ExpectedInfo(GetParam())}}));
}

INSTANTIATE_TEST_SUITE_P(Machines, DllOnShippedMachine, testing::ValuesIn(ShippedMachines()),
                         [](const auto& machine) { return machine.param; });

TEST(DllProviders, TheHostGetsOneValueByItsPath) { EXPECT_EQ(RunHost("get kCPUPerformance Core.3.Voltage"), "0.83\n"); }

using OwnedHandle = std::unique_ptr<void, decltype(&CloseHandle)>;
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, decltype(&CloseServiceHandle)>;

// The module, on the real machine, registers its driver's service with the prefix's service manager and keeps it.
constexpr const wchar_t* kDriverService = L"WVX-Driver";
constexpr DWORD kTurnLimitMs = 60'000;

// This process links the simulator in place of system/windows/, so it asks the service manager itself. Null, with
// Windows' error, when the service cannot be opened.
ServiceHandle OpenDriverService(DWORD access, DWORD& error) {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), CloseServiceHandle);
  ServiceHandle service(manager ? OpenServiceW(manager.get(), kDriverService, access) : nullptr, CloseServiceHandle);
  error = service ? ERROR_SUCCESS : GetLastError();
  return service;
}

bool DriverServiceExists() {
  DWORD error = ERROR_SUCCESS;
  if (OpenDriverService(SERVICE_QUERY_STATUS, error)) return true;
  if (error == ERROR_SERVICE_DOES_NOT_EXIST) return false;
  throw std::runtime_error("cannot open the driver's service: " + std::to_string(error));
}

// Runs of the suite on one prefix take turns at the driver's service, so that between what a test finds there and
// what it leaves, only its own programs have been at it.
class DriverServiceTurn {
 public:
  DriverServiceTurn() : m_Mutex(CreateMutexW(nullptr, FALSE, L"TorvikSuiteDriverServiceTurn"), CloseHandle) {
    if (!m_Mutex) throw std::runtime_error("cannot make the driver service's turn: " + std::to_string(GetLastError()));
    // An abandoned turn is this test's all the same.
    const DWORD waited = WaitForSingleObject(m_Mutex.get(), kTurnLimitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      throw std::runtime_error("waited " + std::to_string(kTurnLimitMs) +
                               " ms for the turn at the driver's service, which another run on this prefix holds");
    }
  }
  DriverServiceTurn(const DriverServiceTurn&) = delete;
  DriverServiceTurn& operator=(const DriverServiceTurn&) = delete;
  ~DriverServiceTurn() { ReleaseMutex(m_Mutex.get()); }

 private:
  OwnedHandle m_Mutex;
};

// Deletes the driver's service once the programs that made it have ended, however the test ends, unless it was there
// before they ran.
class DriverServiceDeletion {
 public:
  explicit DriverServiceDeletion(bool existed) : m_Existed(existed) {}
  DriverServiceDeletion(const DriverServiceDeletion&) = delete;
  DriverServiceDeletion& operator=(const DriverServiceDeletion&) = delete;
  ~DriverServiceDeletion() {
    if (m_Existed) return;
    // The module leaves the service alone while another process of the prefix counts as a user of the driver.
    DWORD error = ERROR_SUCCESS;
    const ServiceHandle service = OpenDriverService(DELETE, error);
    if (!service && error == ERROR_SERVICE_DOES_NOT_EXIST) return;
    if (!service || !DeleteService(service.get())) {
      ADD_FAILURE() << "cannot delete the driver's service: " << (service ? GetLastError() : error);
    }
  }

 private:
  bool m_Existed;
};

TEST(DllProviders, WithoutDriversThereAreNoProcessors) {
  const DriverServiceTurn turn;
  const bool existed = DriverServiceExists();
  {
    const DriverServiceDeletion deletion(existed);
    EXPECT_EQ(json::parse(RunHost("--machine none")), json::parse(R"({"kCPUPerformance_Info": {"Core": []},
        "kCPUPerformance": {"Core": [], "MaxNonTurboFrequency": null}})"));
    const Outcome example = RunProgram(Built("MinimalHost.exe"), L"", TempFolder());
    EXPECT_EQ(example.status, 0U);
    EXPECT_EQ(example.output, "{\"Core\":[]}\r\n");
  }
  // Its programs register the service if they find none; then the test leaves the prefix without it again.
  EXPECT_EQ(DriverServiceExists(), existed);
}

TEST(DllProviders, EventsComeAtLeastASecondApart) {
  std::istringstream output(RunHost("watch kCPUPerformance Core 3"));
  std::vector<int64_t> times;
  for (std::string line; std::getline(output, line);) {
    const json event = json::parse(line).at("Core");
    EXPECT_EQ(event.at("CurrentValue"), ExpectedPerformance("laptop").at("Core"));
    times.push_back(event.at("CurrentTime"));
  }
  ASSERT_EQ(times.size(), 3U);
  EXPECT_GE(times[1] - times[0], 1000);
  EXPECT_GE(times[2] - times[1], 1000);
}

// Other tests' windows of this class come and go at the same time, so this walks a snapshot.
HWND OwnEventWindow() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND window, LPARAM result) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        std::array<wchar_t, 32> name{};
        GetClassNameW(window, name.data(), name.size());
        if (process != GetCurrentProcessId() || std::wstring(name.data()) != L"EventLibClass") return TRUE;
        *reinterpret_cast<HWND*>(result) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST(DllProviders, AResumeBroadcastRestartsTheSampling) {
  constexpr uint32_t kEventSelector = 0x186;
  const host::LoadedModule module(Built("TorvikProvider.dll"));
  host::RedirectImports(module);
  sim::Boot(sim::LoadMachineFile(ShippedMachineFile("desktop")));
  FakeFramework framework;
  IProviderApi* api = MODULE_EXPORT(module, ProviderApiCreate)();
  Ovr::IProvider* provider = api->CreateProvider(&framework, "kCPUPerformance", "{}");
  provider->AddRef();
  provider->GetData("");

  // A suspend clears the counters, which leaves only the P-state to go by.
  sim::Edit()->processors[1].registers.msr.erase(kEventSelector);
  EXPECT_EQ(provider->GetData("Core.1.Frequency"), "1800");
  HWND window = OwnEventWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), 1);
  EXPECT_EQ(provider->GetData("Core.1.Frequency"), "2025");

  provider->Release();
  EXPECT_FALSE(IsWindow(window));
  MODULE_EXPORT(module, ProviderApiDestroy)(api);

  // The second call takes the pin away, so the module ends as one that could not pin itself.
  FreeLibrary(static_cast<HMODULE>(module.Handle()));
  FreeLibrary(static_cast<HMODULE>(module.Handle()));
  EXPECT_EQ(GetModuleHandleW(L"TorvikProvider.dll"), nullptr);
}

struct Holdings {
  size_t heapBytes = 0;
  size_t handles = 0;
};

// Wine counts neither for us.
Holdings MeasureHoldings() {
  constexpr uintptr_t kHandleStep = 4;
  constexpr uintptr_t kHighestHandle = 0x4000;
  Holdings holdings;
  for (uintptr_t handle = kHandleStep; handle < kHighestHandle; handle += kHandleStep) {
    DWORD flags = 0;
    holdings.handles += GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags) ? 1 : 0;
  }
  for (_HEAPINFO block{}; _heapwalk(&block) == _HEAPOK;) {
    if (block._useflag == _USEDENTRY) holdings.heapBytes += block._size;
  }
  return holdings;
}

// The sanitizers see neither system/windows/ nor the C++ runtime that is linked into the DLL.
TEST(DllProviders, ProvidersAndThreadsThatComeAndGoLeaveNothing) {
  const host::LoadedModule module(Built("TorvikProvider.dll"));
  host::RedirectImports(module);
  sim::Boot(sim::LoadMachineFile(ShippedMachineFile("umy")));
  IProviderApi* api = MODULE_EXPORT(module, ProviderApiCreate)();
  const auto live = [api] {
    FakeFramework framework;
    Ovr::IProvider* provider =
        api->CreateProvider(&framework, "kCPUPerformance", R"({"children": [{"name": "A", "class": "B"}]})");
    provider->AddRef();
    provider->RegisterEvent("Core", nullptr, nullptr, R"({"body": {"TriggerSampling": {"SamplingInterval": 1000}}})");
    EXPECT_TRUE(framework.WaitForSamples(1));
    EXPECT_ANY_THROW(provider->GetData("Nothing"));
    provider->Release();
  };
  const auto after = [&](int lives) {
    for (int i = 0; i < lives; ++i) std::thread(live).join();
    return MeasureHoldings();
  };
  constexpr int kLives = 20;
  const Holdings early = after(3);
  const Holdings late = after(kLives);
  // A process-wide mutex gets an event when it is first contended, whenever that is. A leak comes with every life.
  EXPECT_LT(late.handles, early.handles + kLives);
  EXPECT_LT(late.heapBytes, early.heapBytes + kLives * sizeof(void*));
  MODULE_EXPORT(module, ProviderApiDestroy)(api);
}

TEST(DllProviders, ABusyHostExitsPromptlyWithItsOwnStatus) {
  // Waiting for a dead thread would take for ever, or at least a container's 30 seconds.
  constexpr std::chrono::seconds kLimit(20);
  for (const uint32_t delayMs : {0, 13, 47, 101, 163, 211}) {
    const uint32_t status = delayMs == 13 ? 7 : 0;
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = RunProgram(Built("BusyHost.exe"), std::to_wstring(delayMs) + L' ' + std::to_wstring(status),
                                       TempFolder(), kLimit);
    EXPECT_EQ(outcome.status, status) << outcome.errors;
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit);
  }
}

}  // namespace
