#include "engine/data/TreeNode.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/tolm/memory/Memory.h"

namespace {

// A tree node of plain data with the links at its start, allocated as the trees do.
struct DataNode {
  TreeNode links;
  uint32_t payload[20] = {};
};

TreeNode* NewNode() { return &Tolm::New<DataNode>(nullptr)->links; }

TEST(TreeNodeTest, NodesAreFreedWithTheirSubtrees) {
  TreeNode* leaf = NewNode();
  EXPECT_EQ(TreeNode::DestroyChildren(leaf), leaf);  // nothing to free
  TreeNode::Delete(leaf);

  // An uneven tree: the leak checker finds any node left behind, the address checker any freed twice.
  TreeNode* root = NewNode();
  root->first = NewNode();
  root->second = NewNode();
  root->first->second = NewNode();
  root->first->second->first = NewNode();
  root->second->first = NewNode();
  EXPECT_EQ(TreeNode::DestroyChildren(root), root);
  // The root stays, its links still naming the freed children: the owner clears them.
  root->first = root->second = nullptr;
  TreeNode::Delete(root);

  TreeNode* whole = NewNode();
  whole->second = NewNode();
  whole->second->second = NewNode();
  TreeNode::Delete(whole);
  EXPECT_EQ(TreeNode::DestroyChildren(nullptr), nullptr);
  TreeNode::Delete(nullptr);
}

}  // namespace
