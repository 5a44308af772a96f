// What each type of container gives to the common handle. For the container library only.
#pragma once

#include <array>
#include <utility>

#include "Container.h"

struct ContainerType {
  Status_t (*SetUp)(ContainerHandle_t* handle);
  void (*FreeNodes)(ContainerHandle_t* handle);
  ContainerOperations operations;
};

extern const ContainerType kLinkedList;
extern const ContainerType kSortedList;
extern const ContainerType kRedBlackTree;
extern const ContainerType kAvlTree;

// UpdateNode of the ordered types, in which the new element may belong elsewhere.
template <auto Delete, auto InsertInOrder>
Status_t ReplaceInOrder(ContainerHandle_t* handle, const void* oldElement, void* newElement) {
  if (oldElement == nullptr || newElement == nullptr) return STATUS_NULL_POINTER;
  const Status_t status = Delete(handle, oldElement);
  return status == STATUS_SUCCESS ? InsertInOrder(handle, newElement) : status;
}

// The walks below serve both trees; `none` is what stands for a missing child. They allocate nothing, and a balanced
// tree cannot grow as deep as their stacks.

template <class Node>
Status_t TreeElementAt(Node* node, const Node* none, void** element, int32_t index) {
  constexpr size_t kWalkDepth = 99;
  if (element == nullptr) return STATUS_NULL_POINTER;
  if (index < 0) return STATUS_INVALID_PARAMETER;
  std::array<Node*, kWalkDepth> stack;
  size_t depth = 0;
  while (node != none || depth != 0) {
    for (; node != none; node = node->left) {
      if (depth == stack.size()) return STATUS_FAILURE;
      stack[depth++] = node;
    }
    node = stack[--depth];
    if (index-- == 0) {
      *element = node->element;
      return STATUS_SUCCESS;
    }
    node = node->right;
  }
  return STATUS_INVALID_PARAMETER;
}

template <class Node>
Status_t GreatestTreeElement(Node* node, const Node* none, void** element) {
  if (element == nullptr) return STATUS_NULL_POINTER;
  if (node == none) return STATUS_FAILURE;
  while (node->right != none) node = node->right;
  *element = node->element;
  return STATUS_SUCCESS;
}

// Frees a subtree without a stack: each left child in turn is rotated up until the top node has none, and then
// the top node goes. For a tree deeper than the release stack, which only a broken tree can be.
template <class Node>
void FreeTreeByRotation(Node* node, Node* none) {
  while (node != none) {
    if (Node* left = node->left; left != none) {
      node->left = left->right;
      left->right = node;
      node = left;
    } else {
      delete std::exchange(node, node->right);
    }
  }
}

template <class Node>
void FreeTree(Node* root, Node* none) {
  constexpr size_t kReleaseDepth = 100;
  std::array<Node*, kReleaseDepth> stack;
  size_t depth = 0;
  if (root != none) stack[depth++] = root;
  while (depth != 0) {
    Node* node = stack[depth - 1];
    Node*& child = node->left != none ? node->left : node->right;
    if (child == none) {
      delete node;
      --depth;
    } else if (depth == stack.size()) {
      FreeTreeByRotation(std::exchange(child, none), none);
    } else {
      stack[depth++] = std::exchange(child, none);
    }
  }
}
