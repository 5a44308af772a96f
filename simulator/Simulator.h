// The simulated machine: the second implementation of the interfaces in system/, and the controls that tests and the
// development host have over it. There is one in the process, it is never destroyed, and any thread may use it.
//
// It is the other end of each wire. It decodes requests from their bytes with its own offsets and refuses a wrong
// code, length or sharing mode. Until the first Boot it is a machine without processors or drivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Machine.h"
#include "SystemTypes.h"

namespace sim {

// Starts over with this machine: no handles, faults or hooks, all counts 0, every thread on all of group 0.
// Libraries that remember processor groups must be told (osInitProcessorGroupTable).
void Boot(Machine machine);

// Access to the running machine, which is locked for as long as the object lives:
//   sim::Edit()->registers.msr[0x611] = 1000;
class Edit {
 public:
  Edit();
  Edit(const Edit&) = delete;
  Edit& operator=(const Edit&) = delete;
  ~Edit();
  Machine* operator->() const { return &m_Machine; }

 private:
  std::unique_lock<std::recursive_mutex> m_Lock;
  Machine& m_Machine;
};

// The calls that can be counted, hooked and made to fail, named as in system/.
// clang-format off
enum class Call {
  ReadPerformanceCounter, Sleep, WaitForOtherThread,
  ActiveGroupCount, MaximumGroupCount, ActiveProcessorCount, MaximumProcessorCount, GetHighestNumaNode,
  GetThreadAffinity, SetThreadAffinity, SetThreadMask, GetProcessGroups, GetProcessorRelations,
  OpenDevice, ControlDevice, CancelDeviceRequests, CloseDevice,
  OpenServiceManager, OpenDriverService, CreateDriverService, QueryDriverService, StartDriverService,
  StopDriverService, DeleteDriverService, CloseService,
  OpenMachineKey, ReadRegistryBytes, ReadRegistryText, CountRegistryValues, GetRegistryValueName, CloseRegistryKey,
  GetDeviceInterfaceListSize, GetDeviceInterfaceList, GetDeviceIdListSize, GetDeviceIdList, LocateDeviceNode,
  GetDeviceDescription, OpenDriverKey,
  CreateSection, MapSection, UnmapSection, CloseSection,
  ReadFirmwareTable, ReadPciConfiguration,
  OpenCounterQuery, ValidateCounterPath, AddCounter, CollectCounterQuery, GetCounterArraySize, GetCounterArray,
  RemoveCounter, CloseCounterQuery,
  LoadGraphicsLibrary, FindAdapterEnumerator, CountAdapters, ListAdapters, GetAdapterLocation, GetAdapterDescription,
  CloseAdapter, FreeGraphicsLibrary, GetPhysicalMemory,
  GetFirstProcessorPower, QueryFirstWmiObject,
  StartWindowThread, CloseWindowThread, GetMainModule, RegisterWindowClass, UnregisterWindowClass, CreateHiddenWindow,
  PostQuit, PostClose,
  ExecutablePath, FindOwnModule, ReferenceOwnModule, LoadModule, ReleaseModule, GetModulePath, ReadVersionResource,
  CodePageToUtf16,
  IsSymbolicLink, ListDirectory, OpenFileForReading, OpenFileForWriting,
  Count
};
// clang-format on

// Faults. A failed call has no effect and sets the last-error code; only a failed close still frees what it closes.
constexpr size_t kAlways = std::numeric_limits<size_t>::max();
struct Fault {
  sys::Error error = sys::kErrorGeneralFailure;
  size_t skip = 0;  // calls that succeed first
  size_t times = kAlways;
};
void Fail(Call call, Fault fault = {});
void FailRequest(uint32_t code, Fault fault = {});
// Fails the call, of whatever kind, that comes after `skip` more calls, with `error`. The two waits are not counted.
void FailAnyCall(size_t skip, sys::Error error = sys::kErrorGeneralFailure);
// Files that open for reading and then cannot be read, as on a failing disk: of the files opened after this, `skip`
// read well, then `times` open and fail every read with EIO.
void FailReadsAfterOpen(size_t skip = 0, size_t times = 1);
// The call that FailAnyCall hit, once it has.
std::optional<Call> FailedCall();
void ClearFaults();

// Whether the calling thread is inside a simulated call, apart from the foreign code that the call runs. Windows
// answers a call that finds no memory with an error, so a test that fails allocations leaves these alone.
bool InsideCall();

// Runs on the calling thread before each such call, without the simulator's lock. An empty function removes it.
void OnCall(Call call, std::function<void()> hook);
// Runs once, on the reading thread and without the simulator's lock, when the next file that opens for reading gives
// its first bytes: after it was opened and measured. The read goes on with what the file holds then.
void OnFirstRead(std::function<void()> hook);
// May rewrite every successful answer of a driver, and the byte count that goes with it. The lock is held.
using AnswerHook = std::function<void(uint32_t code, std::span<uint8_t> output, uint32_t& returned)>;
void OnAnswer(AnswerHook hook);

// What has happened since Boot, failed calls included.
size_t CallCount(Call call);
size_t RequestCount(uint32_t code);
std::vector<uint8_t> LastRequest(uint32_t code);
// Handles of every kind: devices, services, keys, sections, views, queries, counters, adapters, modules, threads.
size_t OpenHandles();
// Calls that were given a handle that is not open.
size_t StaleHandleUses();
size_t BlockedRequests();

// The clock stands still except for sys::Sleep and this. At Boot the tick count and the performance counter read
// 5000 ms and the wall clock 2026-03-04 05:06:07 UTC, which is also the local time.
constexpr uint64_t kBootTickCount = 5000;
constexpr int64_t kBootWallClockSeconds = 1'772'600'767;
void AdvanceClock(uint64_t milliseconds);
uint64_t ElapsedMilliseconds();

// Acts as another process that holds the named section open and writes its first four bytes.
void SetSharedCount(const std::u16string& name, uint32_t count);
// Nothing when nobody holds the section.
std::optional<uint32_t> SharedCount(const std::u16string& name);

// Sends a message to the hidden window and waits for the result; the default processing gives 0.
// Nothing when there is no window, or when it goes away first.
std::optional<intptr_t> SendToWindow(uint32_t message, uintptr_t wParam);

// Keeps every other thread out of the simulator for good. A process that exits while threads still use it calls this
// first, so that none of them is killed while it holds the lock.
void ReserveForExit();

}  // namespace sim
