#include "Container.h"

#include <array>
#include <cstring>
#include <new>

#include "ContainerTypes.h"
#include "OsMemory.h"
#include "ProcessState.h"
#include "SystemClock.h"
#include "SystemWindow.h"

namespace {

constexpr uint64_t kLockTimeoutMs = 30'000;
constexpr uint32_t kLockPollMs = 1;

// Indexed by container type and by key type.
constexpr std::array kTypes = {&kLinkedList, &kSortedList, &kRedBlackTree, &kAvlTree};
constexpr std::array kBuiltInComparisons = {CompareInt, CompareChar, CompareFloat, CompareString};

template <class T>
int32_t CompareAs(const void* sought, const void* held) {
  const T left = *static_cast<const T*>(sought);
  const T right = *static_cast<const T*>(held);
  return left > right ? 1 : left < right ? -1 : 0;
}

bool WaitFor(std::unique_lock<std::mutex>& lock) {
  if (lock.try_lock()) return true;
  // During the exit the owner is dead and will never let go.
  if (osIsProcessExiting()) return false;
  const uint64_t start = sys::TickCount();
  while (sys::TickCount() - start < kLockTimeoutMs) {
    sys::WaitForOtherThread(kLockPollMs);
    if (lock.try_lock()) return true;
  }
  return false;
}

template <class Operation, class... Arguments>
Status_t RunLocked(ContainerHandle_t* handle, Operation ContainerOperations::*entry, Arguments... arguments) {
  if (handle == nullptr) return STATUS_NULL_POINTER;
  const Operation operation = handle->operations.*entry;
  if (operation == nullptr) return STATUS_FAILURE;
  const uint32_t thread = sys::CurrentThreadId();
  if (handle->owner == thread) return operation(handle, arguments...);

  std::unique_lock lock(handle->mutex, std::defer_lock);
  if (!WaitFor(lock)) return STATUS_FAILURE;
  handle->owner = thread;
  const Status_t status = operation(handle, arguments...);
  handle->owner = 0;
  return status;
}

}  // namespace

int32_t CompareInt(const void* sought, const void* held) { return CompareAs<int32_t>(sought, held); }

int32_t CompareChar(const void* sought, const void* held) { return CompareAs<int8_t>(sought, held); }

int32_t CompareFloat(const void* sought, const void* held) { return CompareAs<float>(sought, held); }

int32_t CompareString(const void* sought, const void* held) {
  const int order = osStrCmp(static_cast<const char*>(sought), static_cast<const char*>(held));
  return order > 0 ? 1 : order < 0 ? -1 : 0;
}

Status_t InitContainer(ContainerParams_t* params, ContainerHandle_t** handle) {
  if (params == nullptr || handle == nullptr) return STATUS_NULL_POINTER;
  if (params->keyType < kBuiltInComparisons.size()) params->compare = kBuiltInComparisons[params->keyType];
  if (params->customPosition == 0) params->position = SortedListFindPosition;

  std::unique_ptr<ContainerHandle_t> container(new (std::nothrow) ContainerHandle_t);
  if (!container) return STATUS_NULL_POINTER;
  osStrNCpy(container->name, params->listName, CONTAINER_NAME_SIZE - 1);
  container->type = params->type;
  container->keyType = params->keyType;
  container->customPosition = params->customPosition;
  container->compare = params->compare;
  container->position = params->position;

  if (params->type >= kTypes.size()) return STATUS_FAILURE;
  const ContainerType& type = *kTypes[params->type];
  if (type.SetUp(container.get()) != STATUS_SUCCESS) return STATUS_FAILURE;
  container->operations = type.operations;
  *handle = container.release();
  return STATUS_SUCCESS;
}

Status_t UnInitContainer(ContainerHandle_t* handle) {
  if (handle == nullptr) return STATUS_NULL_POINTER;
  kTypes[handle->type]->FreeNodes(handle);
  delete handle;
  return STATUS_SUCCESS;
}

Status_t Insert(ContainerHandle_t* handle, void* element) {
  return RunLocked(handle, &ContainerOperations::Insert, element);
}

Status_t RetrieveFromIndex(ContainerHandle_t* handle, void** element, int32_t index) {
  return RunLocked(handle, &ContainerOperations::RetrieveFromIndex, element, index);
}

Status_t DeleteByData(ContainerHandle_t* handle, const void* element) {
  return RunLocked(handle, &ContainerOperations::DeleteByData, element);
}

Status_t InitLinkedList(const char* name, ContainerCompare compare, OwnedContainer& list) {
  ContainerParams_t params{.type = CONTAINER_LINKED_LIST, .keyType = CONTAINER_KEY_CUSTOM, .compare = compare};
  osStrNCpy(params.listName, name, CONTAINER_NAME_SIZE - 1);
  ContainerHandle_t* handle = nullptr;
  const Status_t status = InitContainer(&params, &handle);
  if (status == STATUS_SUCCESS) list.reset(handle);
  return status;
}
