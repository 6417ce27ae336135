#include "engine/serialization/SmallOps.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "runtime/tolm/memory/Memory.h"

namespace {

struct FakeManager {
  std::vector<std::pair<int, int>> calls;
  std::vector<bool> replace;
  void RegisterObject(int a, int b, bool r) {
    calls.emplace_back(a, b);
    replace.push_back(r);
  }
};

// A tree node of plain data with the links at its start, allocated as the trees do.
struct DataNode {
  TreeNode links;
  uint32_t payload[20] = {};
};

TreeNode* NewNode() { return &Tolm::New<DataNode>(nullptr)->links; }

}  // namespace

TEST(EngineSmallOpsTest, FlagFromStoredCode) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 4}, {2, 8}, {3, 2}, {4, 16}, {5, 32}, {6, 1}, {0xFFFFFFFF, 1}};
  for (auto [code, flag] : cases) EXPECT_EQ(FlagFromStoredCode(code), flag) << code;
}

TEST(EngineSmallOpsTest, RegisterObjectNoReplaceForwardsInOrderWithoutReplace) {
  FakeManager manager;
  RegisterObjectNoReplace(manager, 7, 9);
  ASSERT_EQ(manager.calls.size(), 1u);
  EXPECT_EQ(manager.calls[0], std::make_pair(7, 9));
  EXPECT_FALSE(manager.replace[0]);
}

TEST(EngineSmallOpsTest, TreeNodesAreFreedWithTheirSubtrees) {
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

TEST(EngineSmallOpsTest, FoldPendingCount) {
  PendingCounters counters;
  counters.total = 10;
  EXPECT_EQ(FoldPendingCount(counters), 0u);  // nothing pending: total unchanged
  EXPECT_EQ(counters.total.load(), 10u);
  counters.pending = 5;
  EXPECT_EQ(FoldPendingCount(counters), 10u);  // the total before the addition
  EXPECT_EQ(counters.total.load(), 15u);
  EXPECT_EQ(counters.pending.load(), 0u);
}

TEST(EngineSmallOpsTest, SmallRecordsAndUnknownClasses) {
  const IndexRange range;
  EXPECT_EQ(range.first, 0u);
  EXPECT_EQ(range.second, 0u);
  EXPECT_EQ(range.third, -1);

  CounterPairRecord* record = ResetCounterPair();
  record->second = 9;
  record->third = 9;
  EXPECT_EQ(ResetCounterPair(), record);
  EXPECT_EQ(record->second, 0u);
  EXPECT_EQ(record->third, 1u);

  CreationContext context;
  EXPECT_EQ(CreateObjectInContext(&context, 0x12345678u, 0), nullptr);
  EXPECT_EQ(CreateObjectInContext(nullptr, 0x12345678u, 0), nullptr);
}
