#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "runtime/tolm/base/Containers.h"
#include "runtime/tolm/base/IntrusiveList.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ContainersTestFile {

// --- Intrusive lists --------------------------------------------------------------------

// Links away from the start of the node, as in most of the runtime's node types.
struct ListNode {
  int value = 0;
  int padding[3] = {};
  ListNode* next = nullptr;
  ListNode* prev = nullptr;
};

using List = Tolm::IntrusiveList<ListNode, &ListNode::next, &ListNode::prev>;

// The values from head to tail, after checking that both directions agree.
std::vector<int> Values(const List& list) {
  std::vector<int> forward;
  const ListNode* last = nullptr;
  for (const ListNode* n = list.Head(); n; n = n->next) {
    EXPECT_EQ(n->prev, last);
    forward.push_back(n->value);
    last = n;
  }
  EXPECT_EQ(list.Tail(), last);
  return forward;
}

class ContainersListTest : public ::testing::Test {
 protected:
  ContainersListTest() {
    for (int i = 0; i < 5; ++i) nodes[i].value = i;
  }
  ListNode nodes[5];
  List list;
};

TEST_F(ContainersListTest, InsertionsKeepHeadAndTail) {
  list.PushBack(&nodes[1]);
  list.PushFront(&nodes[0]);
  list.InsertAfter(&nodes[1], &nodes[3]);   // behind the tail: new tail
  list.InsertBefore(&nodes[0], &nodes[4]);  // before the head: new head
  list.InsertAfter(&nodes[1], &nodes[2]);
  EXPECT_EQ(Values(list), (std::vector<int>{4, 0, 1, 2, 3}));
  EXPECT_TRUE(list.Contains(&nodes[2]));
}

TEST_F(ContainersListTest, RemovalClearsLinks) {
  for (ListNode& n : nodes) list.PushBack(&n);
  list.Remove(&nodes[2]);
  list.Remove(&nodes[0]);
  list.Remove(&nodes[4]);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 3}));
  EXPECT_EQ(nodes[2].next, nullptr);
  EXPECT_EQ(nodes[2].prev, nullptr);
  EXPECT_FALSE(list.Contains(&nodes[2]));

  list.MoveToBack(&nodes[1]);
  EXPECT_EQ(Values(list), (std::vector<int>{3, 1}));
  list.MoveToBack(&nodes[2]);  // not linked: nothing happens
  EXPECT_EQ(Values(list), (std::vector<int>{3, 1}));

  EXPECT_EQ(list.PopFront(), &nodes[3]);
  list.Remove(&nodes[1]);  // the only node
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
  EXPECT_EQ(list.PopFront(), nullptr);
}

TEST_F(ContainersListTest, ClearUnlinksEveryNode) {
  for (ListNode& n : nodes) list.PushFront(&n);
  EXPECT_EQ(Values(list), (std::vector<int>{4, 3, 2, 1, 0}));
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  for (ListNode& n : nodes) {
    EXPECT_EQ(n.next, nullptr);
    EXPECT_EQ(n.prev, nullptr);
  }
}

TEST(ContainersForwardList, PushFrontAndBack) {
  struct Node {
    int value;
    Node* next;
  };
  Node n[3] = {{0, nullptr}, {1, nullptr}, {2, nullptr}};
  Tolm::IntrusiveForwardList<Node, &Node::next> list;
  EXPECT_TRUE(list.IsEmpty());
  list.PushFront(&n[1]);  // the first node is head and tail
  EXPECT_EQ(list.Head(), &n[1]);
  EXPECT_EQ(list.Tail(), &n[1]);
  list.PushBack(&n[2]);
  list.PushFront(&n[0]);
  std::vector<int> values;
  for (Node* p = list.Head(); p; p = p->next) values.push_back(p->value);
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(list.Tail(), &n[2]);
}

// --- Listener channels ------------------------------------------------------------------

struct CallLog {
  std::vector<uintptr_t> calls;  // context of each function call, 100 + id for objects
};
CallLog* g_log = nullptr;

uint32_t ListenA(uint32_t channel, void* argument, uintptr_t context) {
  g_log->calls.push_back(context);
  EXPECT_EQ(argument, g_log);
  return 1u << channel;
}
uint32_t ListenB(uint32_t, void*, uintptr_t context) {
  g_log->calls.push_back(context);
  return static_cast<uint32_t>(context);
}
uint32_t ListenC(uint32_t, void*, uintptr_t context) {
  g_log->calls.push_back(context);
  return 0;
}

class RecordingListener : public Tolm::Listener {
 public:
  explicit RecordingListener(uint32_t id) : m_id(id) {}
  uint32_t OnNotify(uint32_t channel, void* argument) override {
    EXPECT_EQ(argument, g_log);
    g_log->calls.push_back(100 + m_id);
    lastChannel = channel;
    return 0x100u << m_id;
  }
  uint32_t lastChannel = 0xFFFFFFFFu;

 private:
  uint32_t m_id;
};

class ContainersListenerTest : public ::testing::Test {
 protected:
  ContainersListenerTest() { g_log = &log; }
  ~ContainersListenerTest() override { g_log = nullptr; }
  uint32_t Notify(uint32_t channel) { return channels.Notify(channel, &log); }

  CallLog log;
  Tolm::ListenerChannels<4, 3> channels;
};

TEST_F(ContainersListenerTest, NotifyCallsInOrderAndOrsTheResults) {
  ASSERT_EQ(channels.AppendChannel(), 0);
  ASSERT_EQ(channels.AppendChannel(), 1);
  EXPECT_EQ(Notify(1), 0u) << "empty channel";
  EXPECT_TRUE(log.calls.empty());

  RecordingListener object(1);
  EXPECT_TRUE(channels.AddListener(1, &ListenA, 7));
  EXPECT_TRUE(channels.AddListener(1, &object, 0));
  EXPECT_TRUE(channels.AddListener(1, &ListenB, 0x30));
  EXPECT_EQ(Notify(1), (1u << 1) | 0x200u | 0x30u);
  EXPECT_EQ(log.calls, (std::vector<uintptr_t>{7, 101, 0x30}));
  EXPECT_EQ(object.lastChannel, 1u);
  EXPECT_EQ(Notify(0), 0u) << "the other channel has no listeners";
}

TEST_F(ContainersListenerTest, AddingATargetAgainReplacesItsContext) {
  channels.AppendChannel();
  RecordingListener object(2);
  EXPECT_TRUE(channels.AddListener(0, &ListenB, 1));
  EXPECT_TRUE(channels.AddListener(0, &object, 5));
  EXPECT_TRUE(channels.AddListener(0, &ListenB, 2));
  EXPECT_TRUE(channels.AddListener(0, &object, 6));
  const auto* channel = channels.GetChannel(0);
  ASSERT_EQ(channel->Count(), 2u);
  EXPECT_EQ((*channel)[0].context, 2u);
  EXPECT_EQ((*channel)[1].context, 6u);
  EXPECT_EQ(Notify(0), 2u | 0x400u);
  EXPECT_EQ(log.calls, (std::vector<uintptr_t>{2, 102}));
}

TEST_F(ContainersListenerTest, RemovalMovesLaterEntriesDownAndAFullChannelRefuses) {
  channels.AppendChannel();
  RecordingListener object(0);
  EXPECT_TRUE(channels.AddListener(0, &ListenA, 1));
  EXPECT_TRUE(channels.AddListener(0, &ListenB, 2));
  EXPECT_TRUE(channels.AddListener(0, &object, 3));
  EXPECT_TRUE(channels.AddListener(0, &ListenC, 4));
  RecordingListener extra(1);
  EXPECT_FALSE(channels.AddListener(0, &extra, 5)) << "four entries at most";
  EXPECT_TRUE(channels.AddListener(0, &ListenB, 8)) << "a listed target still gets its context";

  EXPECT_TRUE(channels.RemoveListener(0, &ListenB));
  EXPECT_FALSE(channels.RemoveListener(0, &ListenB));
  EXPECT_TRUE(channels.RemoveListener(0, &object));
  EXPECT_FALSE(channels.RemoveListener(0, &extra));
  Notify(0);
  EXPECT_EQ(log.calls, (std::vector<uintptr_t>{1, 4}));
  EXPECT_TRUE(channels.AddListener(0, &extra, 0));
}

TEST_F(ContainersListenerTest, ChannelArrayBoundsAndCopies) {
  channels.AppendChannel();
  channels.AddListener(0, &ListenC, 3);
  EXPECT_EQ(channels.AppendChannel(*channels.GetChannel(0)), 1) << "a copy of channel 0";
  EXPECT_EQ(channels.AppendChannel(), 2);
  EXPECT_EQ(channels.AppendChannel(), -1) << "three channels at most";
  EXPECT_EQ(channels.ChannelCount(), 3u);
  Notify(1);
  EXPECT_EQ(log.calls, (std::vector<uintptr_t>{3}));

  // A channel not in use, or a null target, is refused. The indices come from a table the
  // optimiser does not fold, so it does not warn about the array access the bounds test never runs.
  static volatile uint32_t outside[2] = {3, 7};
  EXPECT_FALSE(channels.AddListener(outside[0], &ListenA, 0));
  EXPECT_FALSE(channels.RemoveListener(outside[1], &ListenA));
  EXPECT_EQ(Notify(outside[0]), 0u);
  EXPECT_FALSE(channels.AddListener(2, static_cast<Tolm::ListenerFunction>(nullptr), 0));
  EXPECT_FALSE(channels.AddListener(2, static_cast<Tolm::Listener*>(nullptr), 0));
  EXPECT_EQ(channels.GetChannel(2)->Count(), 0u);
}

// --- Key-ordered tree -------------------------------------------------------------------

struct TreeNode {
  TreeNode* left = reinterpret_cast<TreeNode*>(0x1);  // Insert must not trust stale links
  int tag = 0;
  TreeNode* right = reinterpret_cast<TreeNode*>(0x1);
  uint32_t key = 0;
};

using Tree = Tolm::OrderedTree<TreeNode, &TreeNode::left, &TreeNode::right, &TreeNode::key>;

int Height(const TreeNode* n) {
  return n ? 1 + std::max(Height(n->left), Height(n->right)) : -1;
}

// Checks order (left <= node <= right) and, when asked, the height rule; returns the keys
// in order.
void Check(const TreeNode* n, bool balanced, std::vector<uint32_t>& keys) {
  if (!n) return;
  if (balanced) {
    EXPECT_LE(std::abs(Height(n->left) - Height(n->right)), 1) << "at " << n->key;
  }
  Check(n->left, balanced, keys);
  if (!keys.empty()) {
    EXPECT_LE(keys.back(), n->key);
  }
  keys.push_back(n->key);
  Check(n->right, balanced, keys);
}

std::vector<uint32_t> Iterate(const Tree& tree) {
  std::vector<uint32_t> keys;
  Tree::Iterator it(tree);
  for (TreeNode* n = it.First(); n; n = it.Next()) keys.push_back(n->key);
  return keys;
}

TEST(ContainersOrderedTree, BalancedInsertOfOneToFive) {
  TreeNode n[6];
  Tree tree(true);
  for (uint32_t k = 1; k <= 5; ++k) {
    n[k].key = k;
    tree.Insert(&n[k]);
    if (k == 3) {  // the third insert rotates left at 1
      EXPECT_EQ(tree.Root(), &n[2]);
      EXPECT_EQ(n[2].left, &n[1]);
      EXPECT_EQ(n[2].right, &n[3]);
    }
  }
  EXPECT_EQ(tree.Root(), &n[2]);
  EXPECT_EQ(n[2].left, &n[1]);
  EXPECT_EQ(n[2].right, &n[4]);
  EXPECT_EQ(n[4].left, &n[3]);
  EXPECT_EQ(n[4].right, &n[5]);
  EXPECT_EQ(Height(tree.Root()), 2);
  EXPECT_EQ(Iterate(tree), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST(ContainersOrderedTree, UnbalancedInsertKeepsTheShape) {
  TreeNode n[6];
  Tree tree;
  for (uint32_t k = 1; k <= 5; ++k) {
    n[k].key = k;
    tree.Insert(&n[k]);
  }
  EXPECT_EQ(tree.Root(), &n[1]);
  EXPECT_EQ(Height(tree.Root()), 4);
}

// Without balancing the shapes after a removal are exact: a node with two children gives
// way to the rightmost node of its left subtree, whose left child takes that node's place.
TEST(ContainersOrderedTree, RemovalReplacements) {
  struct Case {
    std::vector<uint32_t> inserts;
    uint32_t removed;
    uint32_t root;
    uint32_t rootLeft;   // 0: none
    uint32_t rootRight;  // 0: none
  };
  const Case cases[] = {
      {{50, 30, 80, 10, 40, 35}, 50, 40, 30, 80},  // 40 leaves 35 under 30
      {{50, 30, 80, 10}, 50, 30, 10, 80},          // the left child itself is the rightmost
      {{50, 30, 80, 10}, 30, 50, 10, 80},          // one child moves up
      {{50, 80}, 50, 80, 0, 0},
      {{50}, 50, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<TreeNode> nodes(c.inserts.size());
    Tree tree;
    TreeNode* removedNode = nullptr;
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].key = c.inserts[i];
      tree.Insert(&nodes[i]);
      if (c.inserts[i] == c.removed) removedNode = &nodes[i];
    }
    EXPECT_EQ(tree.Remove(c.removed), removedNode);
    EXPECT_EQ(removedNode->left, nullptr);
    EXPECT_EQ(removedNode->right, nullptr);
    TreeNode* root = tree.Root();
    EXPECT_EQ(root ? root->key : 0, c.root) << "removing " << c.removed;
    if (!root) continue;
    EXPECT_EQ(root->left ? root->left->key : 0, c.rootLeft) << "removing " << c.removed;
    EXPECT_EQ(root->right ? root->right->key : 0, c.rootRight) << "removing " << c.removed;
    std::vector<uint32_t> keys;
    Check(root, false, keys);
    EXPECT_EQ(keys.size(), c.inserts.size() - 1);
  }
  // 35 hangs under 30 after the first case's removal.
  TreeNode n[6];
  Tree tree;
  const uint32_t keys[] = {50, 30, 80, 10, 40, 35};
  for (int i = 0; i < 6; ++i) {
    n[i].key = keys[i];
    tree.Insert(&n[i]);
  }
  tree.Remove(50);
  EXPECT_EQ(n[1].right, &n[5]);
}

TEST(ContainersOrderedTree, FindGivesTheParent) {
  TreeNode n[4];
  const uint32_t keys[] = {20, 10, 30, 25};
  Tree tree;
  for (int i = 0; i < 4; ++i) {
    n[i].key = keys[i];
    tree.Insert(&n[i]);
  }
  TreeNode* parent = &n[0];
  EXPECT_EQ(tree.Find(20, &parent), &n[0]);
  EXPECT_EQ(parent, nullptr);
  EXPECT_EQ(tree.Find(25, &parent), &n[3]);
  EXPECT_EQ(parent, &n[2]);
  EXPECT_EQ(tree.Find(26), nullptr);
  EXPECT_EQ(tree.Remove(26), nullptr);
}

// Random inserts and removals, duplicates included, against a multiset; with the flag set
// every node must stay within one level of height between its subtrees.
TEST(ContainersOrderedTree, RandomizedAgainstMultiset) {
  for (bool balanced : {true, false}) {
    std::mt19937 random(balanced ? 11 : 12);
    std::vector<std::unique_ptr<TreeNode>> pool;
    std::multiset<uint32_t> reference;
    std::vector<TreeNode*> free;
    Tree tree(balanced);
    for (int step = 0; step < 3000; ++step) {
      const uint32_t key = random() % 64;
      if (random() % 3 != 0) {
        TreeNode* node;
        if (free.empty()) {
          pool.push_back(std::make_unique<TreeNode>());
          node = pool.back().get();
        } else {
          node = free.back();
          free.pop_back();
        }
        node->key = key;
        tree.Insert(node);
        reference.insert(key);
      } else {
        TreeNode* removed = tree.Remove(key);
        const auto it = reference.find(key);
        ASSERT_EQ(removed != nullptr, it != reference.end()) << key;
        if (!removed) continue;
        EXPECT_EQ(removed->key, key);
        reference.erase(it);
        free.push_back(removed);
      }
      if (step % 50 == 0 || step > 2900) {
        std::vector<uint32_t> keys;
        Check(tree.Root(), balanced, keys);
        const std::vector<uint32_t> expected(reference.begin(), reference.end());
        ASSERT_EQ(keys, expected) << "step " << step;
        ASSERT_EQ(Iterate(tree), expected) << "step " << step;
      }
    }
  }
}

// A path deeper than the iterator's 32-entry stack (only possible without balancing) is
// still walked in order.
TEST(ContainersOrderedTree, IteratorPastItsStackDepth) {
  struct Case {
    const char* name;
    std::vector<uint32_t> keys;
  };
  std::vector<uint32_t> descending, zigzag, equal;
  for (uint32_t k = 100; k > 0; --k) descending.push_back(k);
  for (uint32_t i = 0; i < 80; ++i) zigzag.push_back(i % 2 ? 1000 - i : i);
  for (uint32_t i = 0; i < 40; ++i) equal.push_back(i < 20 ? 100 - i : 7);
  const Case cases[] = {{"descending", descending}, {"zigzag", zigzag}, {"equal", equal}};
  for (const Case& c : cases) {
    std::vector<TreeNode> nodes(c.keys.size());
    Tree tree;
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].key = c.keys[i];
      tree.Insert(&nodes[i]);
    }
    std::vector<uint32_t> expected = c.keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Iterate(tree), expected) << c.name;
  }

  // Equal keys on both sides of each other, as rotations leave them, deeper than the stack.
  std::vector<TreeNode> nodes(40);
  Tree tree;
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i].key = 5;
  tree.Insert(&nodes[0]);
  for (size_t i = 1; i < nodes.size(); ++i) {
    nodes[i].left = nodes[i].right = nullptr;
    nodes[i - 1].left = &nodes[i];  // a left chain of equal keys
  }
  EXPECT_EQ(Iterate(tree), std::vector<uint32_t>(40, 5));
}

// --- Red-black tree ---------------------------------------------------------------------

struct RbNode : Tolm::RbLinks {
  int32_t key = 0;
};

using RbTree = Tolm::RedBlackTree<RbNode, int32_t, &RbNode::key>;

// Black height of the subtree after checking the colour rules and the parent links.
int BlackHeight(const Tolm::RbLinks* n) {
  if (!n) return 1;
  for (const Tolm::RbLinks* child : {n->left, n->right}) {
    if (!child) continue;
    EXPECT_EQ(child->parent, n);
    if (n->colour == Tolm::RbLinks::kRed) {
      EXPECT_EQ(child->colour, Tolm::RbLinks::kBlack);
    }
  }
  const int left = BlackHeight(n->left);
  const int right = BlackHeight(n->right);
  EXPECT_EQ(left, right);
  return left + (n->colour == Tolm::RbLinks::kBlack ? 1 : 0);
}

void CheckRbTree(RbTree& tree, const std::multiset<int32_t>& reference) {
  const Tolm::RbLinks& header = tree.Header();
  ASSERT_EQ(tree.Size(), reference.size());
  if (reference.empty()) {
    EXPECT_EQ(header.left, &header);
    EXPECT_EQ(header.right, &header);
    EXPECT_EQ(header.parent, &header);
    EXPECT_EQ(tree.Begin(), tree.End());
    return;
  }
  const Tolm::RbLinks* root = tree.Root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->parent, &header);
  EXPECT_EQ(root->colour, Tolm::RbLinks::kBlack);
  BlackHeight(root);

  std::vector<int32_t> forward;
  for (Tolm::RbLinks* p = tree.Begin(); p != tree.End(); p = RbTree::Increment(p))
    forward.push_back(RbTree::Get(p)->key);
  EXPECT_EQ(forward, std::vector<int32_t>(reference.begin(), reference.end()));
  std::vector<int32_t> backward;
  for (Tolm::RbLinks* p = RbTree::Decrement(tree.End()); p != tree.Begin();
       p = RbTree::Decrement(p))
    backward.push_back(RbTree::Get(p)->key);
  backward.push_back(RbTree::Get(tree.Begin())->key);
  EXPECT_EQ(backward, std::vector<int32_t>(reference.rbegin(), reference.rend()));
  EXPECT_EQ(RbTree::Get(header.right)->key, *reference.rbegin());
}

TEST(ContainersRedBlackTree, EmptyTreeUsesTheHeader) {
  RbTree tree;
  CheckRbTree(tree, {});
  EXPECT_EQ(tree.LowerBound(3), tree.End());
  EXPECT_EQ(RbTree::Decrement(tree.End()), tree.End());
  RbNode only;
  only.key = 4;
  tree.Insert(&only);
  EXPECT_EQ(tree.LowerBound(3), &only);
  EXPECT_EQ(tree.LowerBound(5), tree.End());
  EXPECT_EQ(RbTree::Increment(&only), tree.End());
  EXPECT_EQ(RbTree::Decrement(tree.End()), &only);
  tree.Erase(&only);
  CheckRbTree(tree, {});
}

TEST(ContainersRedBlackTree, RandomizedAgainstMultiset) {
  std::mt19937 random(2024);
  std::vector<std::unique_ptr<RbNode>> nodes;
  std::multiset<int32_t> reference;
  RbTree tree;
  for (int step = 0; step < 6000; ++step) {
    // Grow for the first half, then shrink, so both insert and erase fix-ups run at depth.
    const bool insert = nodes.empty() || random() % 100 < (step < 3000 ? 70u : 30u);
    if (insert) {
      nodes.push_back(std::make_unique<RbNode>());
      nodes.back()->key = static_cast<int32_t>(random() % 500) - 250;
      tree.Insert(nodes.back().get());
      reference.insert(nodes.back()->key);
    } else {
      const size_t i = random() % nodes.size();
      tree.Erase(nodes[i].get());
      reference.erase(reference.find(nodes[i]->key));
      nodes[i] = std::move(nodes.back());
      nodes.pop_back();
    }
    if (step % 97 == 0) {
      CheckRbTree(tree, reference);
      for (int32_t probe = -260; probe <= 260; probe += 13) {
        const auto expected = reference.lower_bound(probe);
        Tolm::RbLinks* found = tree.LowerBound(probe);
        if (expected == reference.end()) {
          EXPECT_EQ(found, tree.End()) << probe;
        } else {
          ASSERT_NE(found, tree.End()) << probe;
          EXPECT_EQ(RbTree::Get(found)->key, *expected) << probe;
          // The first of equal keys.
          Tolm::RbLinks* before = RbTree::Decrement(found);
          if (found != tree.Begin()) {
            EXPECT_LT(RbTree::Get(before)->key, probe);
          }
        }
      }
    }
  }
  while (!nodes.empty()) {
    tree.Erase(nodes.back().get());
    reference.erase(reference.find(nodes.back()->key));
    nodes.pop_back();
  }
  CheckRbTree(tree, reference);
}

// --- Bit set and counter ----------------------------------------------------------------

TEST(ContainersBitSet, FindFirstClear) {
  struct Case {
    uint32_t word0;
    uint32_t word1;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x00000007u, 0, 3},        {0xFFFFFFFFu, 0xFFu, Tolm::BitSet<40>::kNone},
      {0, 0, 0},                  {0xFFFFFFFFu, 0x0Fu, 36},
      {0xFFFFFFEFu, 0, 4},        {0x7FFFFFFFu, 0, 31},
  };
  for (const Case& c : cases) {
    Tolm::BitSet<40> bits;
    for (uint32_t i = 0; i < 32; ++i)
      if ((c.word0 >> i) & 1) bits.Set(i);
    for (uint32_t i = 0; i < 8; ++i)
      if ((c.word1 >> i) & 1) bits.Set(32 + i);
    EXPECT_EQ(bits.Word(0), c.word0);
    EXPECT_EQ(bits.FindFirstClear(), c.expected) << std::hex << c.word0 << " " << c.word1;
  }

  Tolm::BitSet<32> one;
  for (uint32_t i = 0; i < 32; ++i) one.Set(i);
  EXPECT_EQ(one.FindFirstClear(), 0xFFFFFFFFu);
  one.Clear(17);
  EXPECT_EQ(one.FindFirstClear(), 17u);
}

TEST(ContainersBitSet, StartsClearAndRefusesIndicesOutside) {
  Tolm::BitSet<32> bits;
  EXPECT_EQ(bits.Word(0), 0u);
  EXPECT_FALSE(bits.Set(32));
  EXPECT_FALSE(bits.Clear(40));
  EXPECT_FALSE(bits.Test(32));
  EXPECT_TRUE(bits.Set(5));
  EXPECT_TRUE(bits.Test(5));
  EXPECT_EQ(bits.Word(0), 0x20u);
  bits.ClearAll();
  EXPECT_FALSE(bits.Test(5));
}

TEST(ContainersPeakCounter, PeakFollowsTheHighestValue) {
  Tolm::PeakCounter<> counter;
  counter.Add(5);
  counter.Add(3);
  counter.Subtract(6);
  EXPECT_EQ(counter.value, 2u);
  EXPECT_EQ(counter.peak, 8u);
  counter.Set(4);
  EXPECT_EQ(counter.peak, 8u);
  counter.Set(9);
  EXPECT_EQ(counter.peak, 9u);
  counter.Clear();
  EXPECT_EQ(counter.value, 0u);
  EXPECT_EQ(counter.peak, 0u);
}

}  // namespace ContainersTestFile
