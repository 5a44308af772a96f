#include <new>

#include "ContainerTypes.h"

struct RedBlackNode {
  enum class Colour : uint32_t { Black = 0, Red = 1 };

  RedBlackNode* left;
  RedBlackNode* right;
  RedBlackNode* parent;
  Colour colour;
  void* element;
};

namespace {

using Node = RedBlackNode;
using enum RedBlackNode::Colour;

// Every case of the fix-ups has a mirror image, so they are written for one side and its opposite.
using Side = Node* Node::*;

Side Opposite(Side side) { return side == &Node::left ? &Node::right : &Node::left; }

Side SideOf(const Node* node) { return node == node->parent->left ? &Node::left : &Node::right; }

// Puts `replacement`, which may be the sentinel, where `node` hangs.
void Transplant(ContainerHandle_t* tree, const Node* node, Node* replacement) {
  (node->parent == tree->sentinel ? tree->redBlackRoot : node->parent->*SideOf(node)) = replacement;
  replacement->parent = node->parent;
}

// Moves `node` down towards `side`.
void Rotate(ContainerHandle_t* tree, Node* node, Side side) {
  Node* pivot = node->*Opposite(side);
  Node* moved = pivot->*side;
  node->*Opposite(side) = moved;
  if (moved != tree->sentinel) moved->parent = node;
  Transplant(tree, node, pivot);
  pivot->*side = node;
  node->parent = pivot;
}

void FixAfterInsertion(ContainerHandle_t* tree, Node* node) {
  while (node->parent->colour == Red) {
    Node* grandparent = node->parent->parent;
    const Side side = SideOf(node->parent);
    Node* uncle = grandparent->*Opposite(side);
    grandparent->colour = Red;
    if (uncle->colour == Red) {
      node->parent->colour = uncle->colour = Black;
      node = grandparent;
      continue;
    }
    if (SideOf(node) != side) {
      node = node->parent;
      Rotate(tree, node, side);
    }
    node->parent->colour = Black;
    Rotate(tree, grandparent, Opposite(side));
  }
  tree->redBlackRoot->colour = Black;
}

// The paths through `node` lack one black node.
void FixAfterRemoval(ContainerHandle_t* tree, Node* node) {
  while (node != tree->redBlackRoot && node->colour == Black) {
    Node* parent = node->parent;
    const Side inner = SideOf(node);
    const Side outer = Opposite(inner);
    if ((parent->*outer)->colour == Red) {
      (parent->*outer)->colour = Black;
      parent->colour = Red;
      Rotate(tree, parent, inner);
    }
    Node* sibling = parent->*outer;
    if (sibling->left->colour == Black && sibling->right->colour == Black) {
      sibling->colour = Red;
      node = parent;
      continue;
    }
    if ((sibling->*outer)->colour == Black) {
      (sibling->*inner)->colour = Black;
      sibling->colour = Red;
      Rotate(tree, sibling, outer);
      sibling = parent->*outer;
    }
    sibling->colour = parent->colour;
    parent->colour = (sibling->*outer)->colour = Black;
    Rotate(tree, parent, inner);
    node = tree->redBlackRoot;
  }
  node->colour = Black;
}

Status_t RBTreeInsert(ContainerHandle_t* tree, void* element) {
  if (tree == nullptr || element == nullptr) return STATUS_NULL_POINTER;
  Node* parent = tree->sentinel;
  Node** link = &tree->redBlackRoot;
  while (*link != tree->sentinel) {
    parent = *link;
    link = tree->compare(element, parent->element) < 0 ? &parent->left : &parent->right;
  }
  auto* node = new (std::nothrow) Node{tree->sentinel, tree->sentinel, parent, Red, element};
  if (node == nullptr) return STATUS_NO_MEMORY;
  *link = node;
  FixAfterInsertion(tree, node);
  return STATUS_SUCCESS;
}

Status_t RBTreeDelete(ContainerHandle_t* tree, const void* element) {
  if (tree == nullptr || element == nullptr) return STATUS_NULL_POINTER;
  Node* node = tree->redBlackRoot;
  while (node != tree->sentinel) {
    const int32_t order = tree->compare(element, node->element);
    if (order == 0) break;
    node = order < 0 ? node->left : node->right;
  }
  if (node == tree->sentinel) return STATUS_FAILURE;

  if (node->left != tree->sentinel && node->right != tree->sentinel) {
    Node* successor = node->right;
    while (successor->left != tree->sentinel) successor = successor->left;
    node->element = successor->element;
    node = successor;
  }
  Node* child = node->left != tree->sentinel ? node->left : node->right;
  Transplant(tree, node, child);
  if (node->colour == Black) FixAfterRemoval(tree, child);
  delete node;
  return STATUS_SUCCESS;
}

Status_t RBTreeRetrieveFromIndex(ContainerHandle_t* tree, void** element, int32_t index) {
  return tree != nullptr ? TreeElementAt(tree->redBlackRoot, tree->sentinel, element, index) : STATUS_NULL_POINTER;
}

Status_t RBTreeRetrieveFromEnd(ContainerHandle_t* tree, void** element) {
  return tree != nullptr ? GreatestTreeElement(tree->redBlackRoot, tree->sentinel, element) : STATUS_NULL_POINTER;
}

constexpr auto RBTreeUpdateNode = ReplaceInOrder<RBTreeDelete, RBTreeInsert>;

Status_t SetUp(ContainerHandle_t* tree) {
  if (tree->compare == nullptr) return STATUS_NULL_POINTER;
  tree->redBlackRoot = tree->sentinel = new (std::nothrow) Node{nullptr, nullptr, nullptr, Black, nullptr};
  return tree->sentinel != nullptr ? STATUS_SUCCESS : STATUS_NO_MEMORY;
}

void FreeNodes(ContainerHandle_t* tree) {
  FreeTree(tree->redBlackRoot, tree->sentinel);
  delete tree->sentinel;
}

}  // namespace

constinit const ContainerType kRedBlackTree = {SetUp,
                                               FreeNodes,
                                               {.Insert = RBTreeInsert,
                                                .RetrieveFromIndex = RBTreeRetrieveFromIndex,
                                                .RetrieveFromEnd = RBTreeRetrieveFromEnd,
                                                .DeleteByData = RBTreeDelete,
                                                .UpdateNode = RBTreeUpdateNode}};
