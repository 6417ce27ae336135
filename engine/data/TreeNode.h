#pragma once
// Seam: the data-access spatial trees complete this class; it holds the release of their nodes.
//
// Node of the data-access spatial trees: two child pointers. Nodes are single blocks of the
// memory interface and hold plain data; a derived node keeps this base at its start.
struct TreeNode {
  TreeNode* first = nullptr;
  TreeNode* second = nullptr;

  // Frees both subtrees depth first (the second child's before the first's, each node after its
  // children) and returns the node, which stays.
  static TreeNode* DestroyChildren(TreeNode* node);
  // DestroyChildren, then the node itself.
  static void Delete(TreeNode* node);
};
