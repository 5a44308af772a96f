#include "DebugTrace.h"

#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "Container.h"
#include "DebugConf.h"
#include "DebugRecord.h"
#include "ProcessState.h"

struct DebugHandle_t {
  DebugSettings settings;
  uint16_t referenceCount = 1;
  std::string moduleName;
};

namespace {

struct TraceLibrary {
  std::mutex mutex;                          // guards the rest, and every handle
  OwnedContainer DebugHandleList;            // of DebugHandle_t, which the library owns; null while the library is idle
  const DebugHandle_t* lastFound = nullptr;  // saves the search: a library's trace calls come in runs
  DebugConf configuration;                   // read when the library leaves the idle state
};

int32_t CompareHandles(const void* sought, const void* held) {
  return CompareString(static_cast<const DebugHandle_t*>(sought)->moduleName.c_str(),
                       static_cast<const DebugHandle_t*>(held)->moduleName.c_str());
}

// Every trace call comes through here. The library's lock is held, so the list's own mutex would only add cost.
template <class Predicate>
DebugHandle_t* FindHandle(const TraceLibrary& library, Predicate matches) {
  ContainerHandle_t* list = library.DebugHandleList.get();
  void* element = nullptr;
  for (int32_t i = 0; list != nullptr && list->operations.RetrieveFromIndex(list, &element, i) == STATUS_SUCCESS; ++i) {
    if (matches(static_cast<DebugHandle_t*>(element))) return static_cast<DebugHandle_t*>(element);
  }
  return nullptr;
}

// Goes by address alone, because the handle may have been freed.
bool IsRegistered(TraceLibrary& library, const DebugHandle_t* handle) {
  if (handle != library.lastFound) {
    library.lastFound = FindHandle(library, [handle](const DebugHandle_t* known) { return known == handle; });
  }
  return library.lastFound != nullptr;
}

void GoIdleIfUnused(TraceLibrary& library) {
  if (FindHandle(library, [](const DebugHandle_t*) { return true; }) != nullptr) return;
  library.configuration.Clear();
  library.DebugHandleList.reset();
}

Status_t Register(TraceLibrary& library, const char* moduleName, DebugHandle_t** handle) {
  if (!library.DebugHandleList) {
    const Status_t status = InitLinkedList("DebugHandleList", CompareHandles, library.DebugHandleList);
    if (status != STATUS_SUCCESS) return status;
    library.configuration.Read();
  }
  if (auto* known = FindHandle(library, [=](const DebugHandle_t* other) { return other->moduleName == moduleName; })) {
    if (known->referenceCount == std::numeric_limits<uint16_t>::max()) return STATUS_FAILURE;
    ++known->referenceCount;
    *handle = known;
    return STATUS_SUCCESS;
  }
  auto added = std::make_unique<DebugHandle_t>();
  added->moduleName = moduleName;
  Status_t status = library.configuration.Apply(moduleName, added->settings);
  if (status == STATUS_SUCCESS) status = Insert(library.DebugHandleList.get(), added.get());
  if (status == STATUS_SUCCESS) *handle = added.release();
  return status;
}

}  // namespace

Status_t DebugRegisterModule(const char* moduleName, DebugHandle_t** handle) {
  if (moduleName == nullptr || handle == nullptr) return STATUS_NULL_POINTER;
  *handle = nullptr;
  auto& library = ProcessWide<TraceLibrary>();
  const auto lock = LockUnlessOrphaned(library.mutex);
  if (!lock) return STATUS_FAILURE;
  const Status_t status = CatchNoMemory([&] { return Register(library, moduleName, handle); });
  GoIdleIfUnused(library);
  return status;
}

Status_t DebugUnRegisterModule(DebugHandle_t* handle) {
  if (handle == nullptr) return STATUS_NULL_POINTER;
  auto& library = ProcessWide<TraceLibrary>();
  const auto lock = LockUnlessOrphaned(library.mutex);
  if (!lock || !IsRegistered(library, handle)) return STATUS_FAILURE;
  if (handle->referenceCount > 1) {
    --handle->referenceCount;
    return STATUS_SUCCESS;
  }
  const Status_t status = DeleteByData(library.DebugHandleList.get(), handle);
  if (status != STATUS_SUCCESS) return status;
  library.lastFound = nullptr;
  delete handle;
  GoIdleIfUnused(library);
  return STATUS_SUCCESS;
}

Status_t DebugSetTraceLevel(DebugHandle_t* handle, uint32_t levels, uint32_t set) {
  if (handle == nullptr) return STATUS_NULL_POINTER;
  auto& library = ProcessWide<TraceLibrary>();
  const auto lock = LockUnlessOrphaned(library.mutex);
  if (!lock) return STATUS_FAILURE;
  if (!IsRegistered(library, handle) || (levels & TRACE_ALL) == 0) return STATUS_INVALID_PARAMETER;
  DebugSettings& settings = handle->settings;
  if ((settings.flags & kFlagLevelsLocked) != 0) return STATUS_INVALID_PARAMETER;
  settings.levels = set != 0 ? settings.levels | levels : settings.levels & ~levels;
  return STATUS_SUCCESS;
}

Status_t DebugTrace(DebugHandle_t* handle, const char* /*file*/, const char* function, uint32_t line, uint32_t levels,
                    const char* format, ...) {
  if (handle == nullptr) return STATUS_NULL_POINTER;
  auto& library = ProcessWide<TraceLibrary>();
  auto lock = LockUnlessOrphaned(library.mutex);
  if (!lock || !IsRegistered(library, handle)) return STATUS_FAILURE;
  if ((handle->settings.levels & levels) == 0 || (handle->settings.outputs & (kOutputConsole | kOutputFiles)) == 0) {
    return STATUS_SUCCESS;
  }
  // The handle may be freed as soon as the lock is gone; the copy keeps the log streams open.
  const DebugSettings settings = handle->settings;
  lock.unlock();

  va_list arguments;
  va_start(arguments, format);
  WriteDebugRecord(settings, function, line, levels, format, arguments);
  va_end(arguments);
  return STATUS_SUCCESS;
}

Status_t TraceModule::Register(const char* moduleName) {
  if (m_Handle != nullptr) return STATUS_SUCCESS;
  DebugHandle_t* handle = nullptr;
  const Status_t status = DebugRegisterModule(moduleName, &handle);
  m_Handle = handle;
  return status;
}

void TraceModule::Unregister() { DebugUnRegisterModule(m_Handle.exchange(nullptr)); }
