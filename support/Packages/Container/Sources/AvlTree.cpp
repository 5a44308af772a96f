#include <algorithm>
#include <new>
#include <utility>

#include "ContainerTypes.h"

struct AvlNode {
  int32_t height;
  AvlNode* left;
  AvlNode* right;
  void* element;
};

namespace {

using Side = AvlNode* AvlNode::*;

int32_t Height(const AvlNode* node) { return node != nullptr ? node->height : 0; }

int32_t Balance(const AvlNode* node) { return Height(node->left) - Height(node->right); }

void UpdateHeight(AvlNode* node) { node->height = 1 + std::max(Height(node->left), Height(node->right)); }

// The child on the `rising` side takes the node's place.
void Rotate(AvlNode*& node, Side rising, Side sinking) {
  AvlNode* pivot = node->*rising;
  // Only a side that is higher than the other is rotated, so it has a child; the check keeps a broken tree from
  // becoming a crash.
  if (pivot == nullptr) return;
  node->*rising = std::exchange(pivot->*sinking, node);
  UpdateHeight(node);
  UpdateHeight(pivot);
  node = pivot;
}

void RotateLeft(AvlNode*& node) { Rotate(node, &AvlNode::right, &AvlNode::left); }

void RotateRight(AvlNode*& node) { Rotate(node, &AvlNode::left, &AvlNode::right); }

// The child's balance chooses the rotation. Comparing elements could not: equal ones end up on both sides.
void Rebalance(AvlNode*& node) {
  UpdateHeight(node);
  if (Balance(node) > 1) {
    if (Balance(node->left) < 0) RotateLeft(node->left);
    RotateRight(node);
  } else if (Balance(node) < -1) {
    if (Balance(node->right) > 0) RotateRight(node->right);
    RotateLeft(node);
  }
}

Status_t InsertBelow(AvlNode*& node, void* element, ContainerCompare compare) {
  if (node == nullptr) {
    node = new (std::nothrow) AvlNode{1, nullptr, nullptr, element};
    return node != nullptr ? STATUS_SUCCESS : STATUS_NO_MEMORY;
  }
  AvlNode*& child = compare(element, node->element) < 0 ? node->left : node->right;
  if (InsertBelow(child, element, compare) != STATUS_SUCCESS) return STATUS_FAILURE;
  Rebalance(node);
  return STATUS_SUCCESS;
}

// Goes by position: a search for the successor's key could remove an equal element in its place.
void* TakeLeast(AvlNode*& node) {
  if (node->left == nullptr) {
    void* element = node->element;
    delete std::exchange(node, node->right);
    return element;
  }
  void* element = TakeLeast(node->left);
  Rebalance(node);
  return element;
}

Status_t DeleteBelow(AvlNode*& node, const void* element, ContainerCompare compare) {
  if (node == nullptr) return STATUS_INVALID_PARAMETER;
  const int32_t order = compare(element, node->element);
  if (order != 0) {
    const Status_t status = DeleteBelow(order < 0 ? node->left : node->right, element, compare);
    if (status != STATUS_SUCCESS) return status;
  } else if (node->left != nullptr && node->right != nullptr) {
    node->element = TakeLeast(node->right);
  } else {
    delete std::exchange(node, node->left != nullptr ? node->left : node->right);
    return STATUS_SUCCESS;
  }
  Rebalance(node);
  return STATUS_SUCCESS;
}

Status_t AVLTreeInsert(ContainerHandle_t* tree, void* element) {
  if (tree == nullptr || element == nullptr) return STATUS_NULL_POINTER;
  return InsertBelow(tree->avlRoot, element, tree->compare);
}

Status_t AVLTreeDelete(ContainerHandle_t* tree, const void* element) {
  if (tree == nullptr || element == nullptr || tree->avlRoot == nullptr) return STATUS_NULL_POINTER;
  return DeleteBelow(tree->avlRoot, element, tree->compare);
}

Status_t AVLTreeRetrieveFromIndex(ContainerHandle_t* tree, void** element, int32_t index) {
  if (tree == nullptr || tree->avlRoot == nullptr) return STATUS_NULL_POINTER;
  return TreeElementAt<AvlNode>(tree->avlRoot, nullptr, element, index);
}

Status_t AVLTreeRetrieveFromEnd(ContainerHandle_t* tree, void** element) {
  return tree != nullptr ? GreatestTreeElement<AvlNode>(tree->avlRoot, nullptr, element) : STATUS_NULL_POINTER;
}

constexpr auto AVLTreeUpdateNode = ReplaceInOrder<AVLTreeDelete, AVLTreeInsert>;

Status_t SetUp(ContainerHandle_t* tree) { return tree->compare != nullptr ? STATUS_SUCCESS : STATUS_NULL_POINTER; }

void FreeNodes(ContainerHandle_t* tree) { FreeTree<AvlNode>(tree->avlRoot, nullptr); }

}  // namespace

constinit const ContainerType kAvlTree = {SetUp,
                                          FreeNodes,
                                          {.Insert = AVLTreeInsert,
                                           .RetrieveFromIndex = AVLTreeRetrieveFromIndex,
                                           .RetrieveFromEnd = AVLTreeRetrieveFromEnd,
                                           .DeleteByData = AVLTreeDelete,
                                           .UpdateNode = AVLTreeUpdateNode}};
