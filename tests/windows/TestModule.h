// TestModule.dll holds system/windows/ and hands out its functions, so that tests can call them with its imports
// redirected. It is also a provider module, with the one class "Probe", for the tests of the host.
#pragma once

#include "SystemCounters.h"
#include "SystemDevices.h"
#include "SystemFirmware.h"
#include "SystemProcessors.h"
#include "SystemRegistry.h"
#include "SystemSections.h"
#include "SystemServices.h"

// An owner that goes out of scope in a test would close through the simulator, so close through these instead.
struct SystemFunctions {
#define FUNCTION(name) decltype(&sys::name) name = &sys::name
  FUNCTION(OpenDevice);
  FUNCTION(ControlDevice);
  FUNCTION(CancelDeviceRequests);
  FUNCTION(CloseDevice);
  FUNCTION(ReadFirmwareTable);
  FUNCTION(CreateSection);
  FUNCTION(CloseSection);

  FUNCTION(OpenServiceManager);
  FUNCTION(OpenDriverService);
  FUNCTION(CreateDriverService);
  FUNCTION(QueryDriverService);
  FUNCTION(StartDriverService);
  FUNCTION(StopDriverService);
  FUNCTION(DeleteDriverService);
  FUNCTION(CloseService);

  FUNCTION(OpenMachineKey);
  FUNCTION(ReadRegistryBytes);
  FUNCTION(ReadRegistryText);
  FUNCTION(CountRegistryValues);
  FUNCTION(GetRegistryValueName);
  FUNCTION(CloseRegistryKey);
  FUNCTION(GetDeviceInterfaceListSize);
  FUNCTION(GetDeviceInterfaceList);
  FUNCTION(GetDeviceIdListSize);
  FUNCTION(GetDeviceIdList);
  FUNCTION(LocateDeviceNode);
  FUNCTION(GetDeviceDescription);
  FUNCTION(OpenDriverKey);

  FUNCTION(ActiveGroupCount);
  FUNCTION(MaximumGroupCount);
  FUNCTION(ActiveProcessorCount);
  FUNCTION(MaximumProcessorCount);
  FUNCTION(GetHighestNumaNode);
  FUNCTION(GetThreadAffinity);
  FUNCTION(SetThreadAffinity);
  FUNCTION(SetThreadMask);
  FUNCTION(GetProcessGroups);
  FUNCTION(GetProcessorRelations);

  FUNCTION(OpenCounterQuery);
  FUNCTION(ValidateCounterPath);
  sys::Error (*AddNarrowCounter)(sys::Handle, const std::string&, sys::Counter&) = &sys::AddCounter;
  sys::Error (*AddWideCounter)(sys::Handle, const std::u16string&, sys::Counter&) = &sys::AddCounter;
  FUNCTION(CollectCounterQuery);
  FUNCTION(GetCounterArraySize);
  FUNCTION(GetCounterArray);
  FUNCTION(RemoveCounter);
  FUNCTION(CloseCounterQuery);
  FUNCTION(GetPhysicalMemory);

  FUNCTION(LoadGraphicsLibrary);
  FUNCTION(FindAdapterEnumerator);
  FUNCTION(CountAdapters);
  FUNCTION(ListAdapters);
  FUNCTION(GetAdapterLocation);
  FUNCTION(GetAdapterDescription);
  FUNCTION(CloseAdapter);
  FUNCTION(FreeGraphicsLibrary);
#undef FUNCTION
};

extern "C" const SystemFunctions* GetSystemFunctions();
