#include "engine/data/TreeNode.h"

#include "runtime/tolm/memory/Memory.h"

namespace {

void FreeNode(TreeNode* node) { Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, node, nullptr); }

}  // namespace

TreeNode* TreeNode::DestroyChildren(TreeNode* node) {
  if (!node) return nullptr;
  if (TreeNode* child = node->second) {
    DestroyChildren(child);
    FreeNode(child);
  }
  if (TreeNode* child = node->first) {
    DestroyChildren(child);
    FreeNode(child);
  }
  return node;
}

void TreeNode::Delete(TreeNode* node) {
  if (!node) return;
  DestroyChildren(node);
  FreeNode(node);
}
