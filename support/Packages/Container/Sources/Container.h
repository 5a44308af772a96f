// Named containers of element pointers: a list, a sorted list, a red-black tree or an AVL tree behind one handle.
// A container never copies or frees an element.
//
// Insert, RetrieveFromIndex and DeleteByData take the container's mutex and may be called from any thread. The
// entries of the operation table, InitContainer and UnInitContainer take no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Status.h"

constexpr uint32_t CONTAINER_LINKED_LIST = 0;
constexpr uint32_t CONTAINER_SORTED_LIST = 1;
constexpr uint32_t CONTAINER_RED_BLACK_TREE = 2;
constexpr uint32_t CONTAINER_AVL_TREE = 3;

constexpr uint32_t CONTAINER_KEY_INT = 0;
constexpr uint32_t CONTAINER_KEY_CHAR = 1;
constexpr uint32_t CONTAINER_KEY_FLOAT = 2;
constexpr uint32_t CONTAINER_KEY_STRING = 3;
// This and every higher key type use the caller's comparison.
constexpr uint32_t CONTAINER_KEY_CUSTOM = 4;

constexpr size_t CONTAINER_NAME_SIZE = 128;

struct ContainerHandle_t;

// Gives -1, 0 or 1 for the sought or new element against one in the container.
using ContainerCompare = int32_t (*)(const void* sought, const void* held);
// Gives the index at which a sorted list inserts the element.
using ContainerPosition = int32_t (*)(ContainerHandle_t* handle, const void* element);

struct ContainerParams_t {
  char listName[CONTAINER_NAME_SIZE] = {};
  uint32_t type = CONTAINER_LINKED_LIST;
  uint32_t keyType = CONTAINER_KEY_INT;
  uint32_t customPosition = 0;
  ContainerCompare compare = nullptr;
  ContainerPosition position = nullptr;
};

// An entry that the container's type does not provide is null.
struct ContainerOperations {
  Status_t (*InsertAtIndex)(ContainerHandle_t* handle, void* element, int32_t index);
  Status_t (*Insert)(ContainerHandle_t* handle, void* element);
  Status_t (*RetrieveFromIndex)(ContainerHandle_t* handle, void** element, int32_t index);
  Status_t (*RetrieveFromEnd)(ContainerHandle_t* handle, void** element);
  Status_t (*DeleteAtIndex)(ContainerHandle_t* handle, int32_t index);
  Status_t (*DeleteByData)(ContainerHandle_t* handle, const void* element);
  Status_t (*Push)(ContainerHandle_t* handle, void* element);
  Status_t (*Pop)(ContainerHandle_t* handle, void** element);
  Status_t (*UpdateNode)(ContainerHandle_t* handle, const void* oldElement, void* newElement);
};

struct ListNode;
struct RedBlackNode;
struct AvlNode;

struct ContainerHandle_t {
  char name[CONTAINER_NAME_SIZE] = {};
  ListNode* head = nullptr;
  ListNode* tail = nullptr;
  RedBlackNode* redBlackRoot = nullptr;
  RedBlackNode* sentinel = nullptr;  // each tree has its own, because a removal writes to it
  AvlNode* avlRoot = nullptr;
  uint32_t type = 0;
  uint32_t keyType = 0;
  uint32_t customPosition = 0;
  ContainerCompare compare = nullptr;
  ContainerPosition position = nullptr;
  ContainerOperations operations = {};
  // Like a system mutex, it lets its owner in again: a position function may look into its own list. It is no
  // std::recursive_mutex because MinGW's never gives its memory back.
  std::mutex mutex;
  std::atomic<uint32_t> owner = 0;  // the id of the thread that holds the mutex
};

// Writes the built-in functions that it chooses into `params`.
Status_t InitContainer(ContainerParams_t* params, ContainerHandle_t** handle);
// No other thread may still use the container.
Status_t UnInitContainer(ContainerHandle_t* handle);

// STATUS_FAILURE when the mutex cannot be had within 30 seconds.
Status_t Insert(ContainerHandle_t* handle, void* element);
Status_t RetrieveFromIndex(ContainerHandle_t* handle, void** element, int32_t index);
Status_t DeleteByData(ContainerHandle_t* handle, const void* element);

int32_t CompareInt(const void* sought, const void* held);
int32_t CompareChar(const void* sought, const void* held);
int32_t CompareFloat(const void* sought, const void* held);
int32_t CompareString(const void* sought, const void* held);
// Before the first element that is not less.
int32_t SortedListFindPosition(ContainerHandle_t* handle, const void* element);

struct ContainerCloser {
  void operator()(ContainerHandle_t* handle) const { UnInitContainer(handle); }
};
using OwnedContainer = std::unique_ptr<ContainerHandle_t, ContainerCloser>;

// An unsorted list with the caller's comparison, which is what the module's libraries use. `compare` may be null
// for a list that nothing is deleted from by data.
Status_t InitLinkedList(const char* name, ContainerCompare compare, OwnedContainer& list);
