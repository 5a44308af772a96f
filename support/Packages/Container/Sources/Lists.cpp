// The unsorted and the sorted doubly linked list.

#include <new>
#include <utility>

#include "ContainerTypes.h"

struct ListNode {
  void* element;
  ListNode* previous;
  ListNode* next;
};

namespace {

// Null past the end.
ListNode* NodeAt(const ContainerHandle_t* handle, int32_t index) {
  ListNode* node = handle->head;
  for (; node != nullptr && index > 0; --index) node = node->next;
  return node;
}

ListNode* FindNode(const ContainerHandle_t* handle, const void* element) {
  ListNode* node = handle->head;
  while (node != nullptr && handle->compare(element, node->element) != 0) node = node->next;
  return node;
}

// A null `previous` links at the head.
Status_t LinkAfter(ContainerHandle_t* handle, ListNode* previous, void* element) {
  ListNode*& link = previous != nullptr ? previous->next : handle->head;
  auto* node = new (std::nothrow) ListNode{element, previous, link};
  if (node == nullptr) return STATUS_NO_MEMORY;
  (node->next != nullptr ? node->next->previous : handle->tail) = node;
  link = node;
  return STATUS_SUCCESS;
}

Status_t Unlink(ContainerHandle_t* handle, ListNode* node) {
  if (node == nullptr) return STATUS_INVALID_PARAMETER;
  (node->previous != nullptr ? node->previous->next : handle->head) = node->next;
  (node->next != nullptr ? node->next->previous : handle->tail) = node->previous;
  delete node;
  return STATUS_SUCCESS;
}

Status_t LinkedListInsertAtIndex(ContainerHandle_t* handle, void* element, int32_t index) {
  if (handle == nullptr || element == nullptr) return STATUS_NULL_POINTER;
  if (index < 0) return STATUS_INVALID_PARAMETER;
  if (index == 0) return LinkAfter(handle, nullptr, element);
  ListNode* previous = NodeAt(handle, index - 1);
  return previous != nullptr ? LinkAfter(handle, previous, element) : STATUS_INVALID_PARAMETER;
}

Status_t LinkedListPush(ContainerHandle_t* handle, void* element) {
  if (handle == nullptr || element == nullptr) return STATUS_NULL_POINTER;
  return LinkAfter(handle, handle->tail, element);
}

Status_t ListRetrieveFromIndex(ContainerHandle_t* handle, void** element, int32_t index) {
  if (handle == nullptr || handle->head == nullptr || element == nullptr) return STATUS_NULL_POINTER;
  if (index < 0) return STATUS_INVALID_PARAMETER;
  const ListNode* node = NodeAt(handle, index);
  if (node == nullptr) return STATUS_FAILURE;
  *element = node->element;
  return STATUS_SUCCESS;
}

Status_t ListRetrieveFromEnd(ContainerHandle_t* handle, void** element) {
  if (handle == nullptr || element == nullptr) return STATUS_NULL_POINTER;
  if (handle->tail == nullptr) return STATUS_FAILURE;
  *element = handle->tail->element;
  return STATUS_SUCCESS;
}

Status_t ListDeleteAtIndex(ContainerHandle_t* handle, int32_t index) {
  if (handle == nullptr || handle->head == nullptr) return STATUS_NULL_POINTER;
  return index < 0 ? STATUS_INVALID_PARAMETER : Unlink(handle, NodeAt(handle, index));
}

Status_t ListDeleteByData(ContainerHandle_t* handle, const void* element) {
  if (handle == nullptr || element == nullptr || handle->compare == nullptr || handle->head == nullptr) {
    return STATUS_NULL_POINTER;
  }
  return Unlink(handle, FindNode(handle, element));
}

Status_t ListPop(ContainerHandle_t* handle, void** element) {
  const Status_t status = ListRetrieveFromEnd(handle, element);
  return status == STATUS_SUCCESS ? Unlink(handle, handle->tail) : status;
}

Status_t ListUpdateNode(ContainerHandle_t* handle, const void* oldElement, void* newElement) {
  if (handle == nullptr || oldElement == nullptr || newElement == nullptr || handle->compare == nullptr) {
    return STATUS_NULL_POINTER;
  }
  ListNode* node = FindNode(handle, oldElement);
  if (node == nullptr) return STATUS_INVALID_PARAMETER;
  node->element = newElement;
  return STATUS_SUCCESS;
}

Status_t SortedLinkedListInsert(ContainerHandle_t* handle, void* element) {
  if (handle == nullptr || element == nullptr) return STATUS_NULL_POINTER;
  return LinkedListInsertAtIndex(handle, element, handle->position(handle, element));
}

Status_t SortedLinkedListPush(ContainerHandle_t* handle, void* element) {
  if (handle == nullptr || element == nullptr) return STATUS_NULL_POINTER;
  if (handle->tail != nullptr && handle->compare(element, handle->tail->element) < 0) return STATUS_INVALID_PARAMETER;
  return LinkedListPush(handle, element);
}

constexpr auto SortedListUpdateNode = ReplaceInOrder<ListDeleteByData, SortedLinkedListInsert>;

Status_t SetUpLinkedList(ContainerHandle_t*) { return STATUS_SUCCESS; }

Status_t SetUpSortedList(ContainerHandle_t* handle) {
  return handle->compare != nullptr && handle->position != nullptr ? STATUS_SUCCESS : STATUS_NULL_POINTER;
}

void FreeListNodes(ContainerHandle_t* handle) {
  while (handle->head != nullptr) delete std::exchange(handle->head, handle->head->next);
}

}  // namespace

int32_t SortedListFindPosition(ContainerHandle_t* handle, const void* element) {
  int32_t index = 0;
  for (const ListNode* node = handle->head; node != nullptr; node = node->next, ++index) {
    if (handle->compare(element, node->element) <= 0) break;
  }
  return index;
}

constinit const ContainerType kLinkedList = {
    SetUpLinkedList,
    FreeListNodes,
    {LinkedListInsertAtIndex, LinkedListPush, ListRetrieveFromIndex, ListRetrieveFromEnd, ListDeleteAtIndex,
     ListDeleteByData, LinkedListPush, ListPop, ListUpdateNode}};

constinit const ContainerType kSortedList = {
    SetUpSortedList,
    FreeListNodes,
    {nullptr, SortedLinkedListInsert, ListRetrieveFromIndex, ListRetrieveFromEnd, ListDeleteAtIndex, ListDeleteByData,
     SortedLinkedListPush, ListPop, SortedListUpdateNode}};
