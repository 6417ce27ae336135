#pragma once
// The runtime's own small containers: fixed arrays with a count, listener channels, the
// key-ordered tree, the red-black tree, bit sets and counters with a peak. Trees keep their
// links inside the nodes, so nothing here allocates. None of them locks; owners do.
#include <cstdint>

namespace Tolm {

// ---------------------------------------------------------------------------------------
// Fixed array with a count.

template <typename T, uint32_t Capacity>
class FixedArray {
 public:
  static constexpr uint32_t kCapacity = Capacity;

  uint32_t Count() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  bool IsFull() const { return m_count == Capacity; }
  T& operator[](uint32_t i) { return m_items[i]; }
  const T& operator[](uint32_t i) const { return m_items[i]; }
  T* begin() { return m_items; }
  T* end() { return m_items + m_count; }
  const T* begin() const { return m_items; }
  const T* end() const { return m_items + m_count; }

  // The new last element, or null when the array is full.
  T* PushBack(const T& item) {
    if (m_count == Capacity) return nullptr;
    m_items[m_count] = item;
    return &m_items[m_count++];
  }

  // Later elements move down one place.
  bool RemoveAt(uint32_t index) {
    if (index >= m_count) return false;
    for (uint32_t i = index + 1; i < m_count; ++i) m_items[i - 1] = m_items[i];
    --m_count;
    return true;
  }

  void Clear() { m_count = 0; }

 private:
  T m_items[Capacity] = {};
  uint32_t m_count = 0;
};

// ---------------------------------------------------------------------------------------
// Listener channels.

// An object listener; Notify calls OnNotify with the channel index and the argument.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual uint32_t OnNotify(uint32_t channel, void* argument) = 0;
};

// A function listener; it also receives the context it was added with.
using ListenerFunction = uint32_t (*)(uint32_t channel, void* argument, uintptr_t context);

struct ListenerEntry {
  union {
    ListenerFunction function;
    Listener* object;
  };
  bool isObject;
  uintptr_t context;  // pointer-sized, so a context may name an object

  bool Targets(ListenerFunction f) const { return !isObject && function == f; }
  bool Targets(const Listener* o) const { return isObject && object == o; }
};

template <uint32_t Capacity>
class ListenerChannel {
 public:
  // A target already listed only gets the new context; a full channel or a null target is
  // refused (false).
  bool Add(ListenerFunction function, uintptr_t context) {
    ListenerEntry entry{};
    entry.function = function;
    entry.isObject = false;
    entry.context = context;
    return function && AddEntry(entry);
  }
  bool Add(Listener* object, uintptr_t context) {
    ListenerEntry entry{};
    entry.object = object;
    entry.isObject = true;
    entry.context = context;
    return object && AddEntry(entry);
  }

  // The later entries move down one place; false when the target is not listed.
  bool Remove(ListenerFunction function) { return m_entries.RemoveAt(IndexOf(function)); }
  bool Remove(const Listener* object) { return m_entries.RemoveAt(IndexOf(object)); }

  // Calls every entry in order and ORs the results (0 when there is none).
  uint32_t Notify(uint32_t channel, void* argument) const {
    uint32_t result = 0;
    for (const ListenerEntry& e : m_entries)
      result |= e.isObject ? e.object->OnNotify(channel, argument)
                           : e.function(channel, argument, e.context);
    return result;
  }

  uint32_t Count() const { return m_entries.Count(); }
  const ListenerEntry& operator[](uint32_t i) const { return m_entries[i]; }
  void Clear() { m_entries.Clear(); }

 private:
  template <typename Target>
  uint32_t IndexOf(Target target) const {
    for (uint32_t i = 0; i < m_entries.Count(); ++i)
      if (m_entries[i].Targets(target)) return i;
    return Capacity;
  }

  bool AddEntry(const ListenerEntry& entry) {
    for (ListenerEntry& e : m_entries)
      if (entry.isObject ? e.Targets(entry.object) : e.Targets(entry.function)) {
        e.context = entry.context;
        return true;
      }
    return m_entries.PushBack(entry) != nullptr;
  }

  FixedArray<ListenerEntry, Capacity> m_entries;
};

using ListenerChannel4 = ListenerChannel<4>;
using ListenerChannel16 = ListenerChannel<16>;
using ListenerChannel32 = ListenerChannel<32>;

// A fixed array of channels with the count in use. A channel index that is not in use is
// refused by every operation (Notify answers 0).
template <uint32_t Capacity, uint32_t MaxChannels>
class ListenerChannels {
 public:
  using Channel = ListenerChannel<Capacity>;

  // The new channel's index, or -1 when every channel is in use.
  int32_t AppendChannel() { return AppendChannel(Channel()); }
  int32_t AppendChannel(const Channel& copy) {
    if (!m_channels.PushBack(copy)) return -1;
    return static_cast<int32_t>(m_channels.Count() - 1);
  }
  uint32_t ChannelCount() const { return m_channels.Count(); }
  Channel* GetChannel(uint32_t channel) {
    return channel < m_channels.Count() ? &m_channels[channel] : nullptr;
  }
  const Channel* GetChannel(uint32_t channel) const {
    return channel < m_channels.Count() ? &m_channels[channel] : nullptr;
  }

  bool AddListener(uint32_t channel, ListenerFunction function, uintptr_t context) {
    Channel* c = GetChannel(channel);
    return c && c->Add(function, context);
  }
  bool AddListener(uint32_t channel, Listener* object, uintptr_t context) {
    Channel* c = GetChannel(channel);
    return c && c->Add(object, context);
  }
  bool RemoveListener(uint32_t channel, ListenerFunction function) {
    Channel* c = GetChannel(channel);
    return c && c->Remove(function);
  }
  bool RemoveListener(uint32_t channel, const Listener* object) {
    Channel* c = GetChannel(channel);
    return c && c->Remove(object);
  }
  uint32_t Notify(uint32_t channel, void* argument) const {
    const Channel* c = GetChannel(channel);
    return c ? c->Notify(channel, argument) : 0;
  }

 private:
  FixedArray<Channel, MaxChannels> m_channels;
};

// ---------------------------------------------------------------------------------------
// Key-ordered binary tree over nodes with left and right links and a 32-bit key. Smaller
// keys go left, equal and larger ones right. With the keep-balanced flag set, every insert
// and remove is followed by balancing passes until no node's subtrees differ in height by
// more than one.

template <typename Node, Node* Node::*Left, Node* Node::*Right, uint32_t Node::*Key>
class OrderedTree {
 public:
  explicit OrderedTree(bool keepBalanced = false) : m_keepBalanced(keepBalanced) {}
  OrderedTree(const OrderedTree&) = delete;
  OrderedTree& operator=(const OrderedTree&) = delete;

  Node* Root() const { return m_root; }
  bool IsEmpty() const { return m_root == nullptr; }
  bool KeepsBalanced() const { return m_keepBalanced; }
  void SetKeepBalanced(bool on) { m_keepBalanced = on; }

  void Insert(Node* node) {
    node->*Left = nullptr;
    node->*Right = nullptr;
    if (!m_root) {
      m_root = node;
    } else {
      Node* n = m_root;
      for (;;) {
        Node** link = node->*Key < n->*Key ? &(n->*Left) : &(n->*Right);
        if (!*link) {
          *link = node;
          break;
        }
        n = *link;
      }
    }
    if (m_keepBalanced) Balance();
  }

  // The first node with the key met on the way down, and its parent (null for the root).
  Node* Find(uint32_t key, Node** parent = nullptr) const {
    Node* above = nullptr;
    for (Node* n = m_root; n; n = key < n->*Key ? n->*Left : n->*Right) {
      if (n->*Key == key) {
        if (parent) *parent = above;
        return n;
      }
      above = n;
    }
    return nullptr;
  }

  // Unlinks the node Find gives for the key and returns it with its links cleared.
  Node* Remove(uint32_t key) {
    Node* parent = nullptr;
    Node* node = Find(key, &parent);
    if (!node) return nullptr;
    Node* replacement;
    if (node->*Left && node->*Right) {
      // The rightmost node of the left subtree: its left child takes its place, it takes
      // the removed node's.
      Node* aboveLast = node;
      Node* last = node->*Left;
      while (last->*Right) {
        aboveLast = last;
        last = last->*Right;
      }
      if (aboveLast == node)
        node->*Left = last->*Left;
      else
        aboveLast->*Right = last->*Left;
      last->*Left = node->*Left;
      last->*Right = node->*Right;
      replacement = last;
    } else {
      replacement = node->*Left ? node->*Left : node->*Right;
    }
    Relink(parent, node, replacement);
    node->*Left = nullptr;
    node->*Right = nullptr;
    if (m_keepBalanced) Balance();
    return node;
  }

  // Detaches every node at once (their links are left as they are).
  void Reset() { m_root = nullptr; }

  // In-order iteration over a path stack of 32 nodes. A deeper path (only an unbalanced
  // tree has one) does not fit; the iterator then finds each next node from the root.
  class Iterator {
   public:
    explicit Iterator(const OrderedTree& tree) : m_tree(&tree) {}

    Node* First() {
      m_depth = 0;
      m_deep = false;
      m_previous = nullptr;
      m_current = nullptr;
      DescendLeft(m_tree->m_root);
      return m_current;
    }

    Node* Next() {
      if (!m_current) return nullptr;
      m_previous = m_current;
      if (m_current->*Right) {
        DescendLeft(m_current->*Right);
        return m_current;
      }
      if (m_deep) {
        m_current = m_tree->AncestorAfter(m_current);
        return m_current;
      }
      // Pop until we come up from a left child.
      Node* child = m_stack[--m_depth];
      while (m_depth > 0) {
        Node* parent = m_stack[m_depth - 1];
        if (parent->*Left == child) {
          m_current = parent;
          return m_current;
        }
        child = parent;
        --m_depth;
      }
      m_current = nullptr;
      return nullptr;
    }

    Node* Current() const { return m_current; }
    Node* Previous() const { return m_previous; }

   private:
    void DescendLeft(Node* n) {
      for (; n; n = n->*Left) {
        if (!m_deep && m_depth < kStackDepth)
          m_stack[m_depth++] = n;
        else
          m_deep = true;
        m_current = n;
      }
    }

    static constexpr int8_t kStackDepth = 32;
    const OrderedTree* m_tree;
    Node* m_current = nullptr;
    Node* m_previous = nullptr;
    Node* m_stack[kStackDepth] = {};
    int8_t m_depth = 0;
    bool m_deep = false;
  };

 private:
  void Relink(Node* parent, Node* from, Node* to) {
    if (!parent)
      m_root = to;
    else if (parent->*Left == from)
      parent->*Left = to;
    else
      parent->*Right = to;
  }

  static int Height(const Node* n) {
    if (!n) return -1;
    const int l = Height(n->*Left);
    const int r = Height(n->*Right);
    return 1 + (l > r ? l : r);
  }

  // Post-order height walk that stops at the first node whose subtrees differ in height by
  // more than one. Returns the height, or kOutOfBalance once such a node is found.
  static constexpr int kOutOfBalance = -2;
  static int FindOutOfBalance(Node* n, Node* parent, Node** found, Node** foundParent) {
    if (!n) return -1;
    const int l = FindOutOfBalance(n->*Left, n, found, foundParent);
    if (l == kOutOfBalance) return l;
    const int r = FindOutOfBalance(n->*Right, n, found, foundParent);
    if (r == kOutOfBalance) return r;
    if (l - r > 1 || r - l > 1) {
      *found = n;
      *foundParent = parent;
      return kOutOfBalance;
    }
    return 1 + (l > r ? l : r);
  }

  // When the left child's inner (right) subtree is the higher, only that child is rotated
  // left (with the same check one level down); the caller's next pass sees the rest.
  void RotateRight(Node* n, Node* parent) {
    Node* child = n->*Left;
    if (Height(child->*Right) > Height(child->*Left)) {
      RotateLeft(child, n);
      return;
    }
    n->*Left = child->*Right;
    child->*Right = n;
    Relink(parent, n, child);
  }

  void RotateLeft(Node* n, Node* parent) {
    Node* child = n->*Right;
    if (Height(child->*Left) > Height(child->*Right)) {
      RotateRight(child, n);
      return;
    }
    n->*Right = child->*Left;
    child->*Left = n;
    Relink(parent, n, child);
  }

  void Balance() {
    for (;;) {
      Node* node = nullptr;
      Node* parent = nullptr;
      if (FindOutOfBalance(m_root, nullptr, &node, &parent) != kOutOfBalance) return;
      if (Height(node->*Left) > Height(node->*Right))
        RotateRight(node, parent);
      else
        RotateLeft(node, parent);
    }
  }

  // The in-order successor of a node without a right subtree: the last node on its root
  // path from which the path turns left. Equal keys may sit on either side of each other
  // after rotations, so both sides of an equal-keyed node are searched.
  static bool FindAncestorAfter(Node* n, const Node* target, Node* lastLeftTurn, Node** out) {
    const uint32_t key = target->*Key;
    while (n) {
      if (n == target) {
        *out = lastLeftTurn;
        return true;
      }
      if (key < n->*Key) {
        lastLeftTurn = n;
        n = n->*Left;
      } else if (key > n->*Key) {
        n = n->*Right;
      } else {
        if (FindAncestorAfter(n->*Left, target, n, out)) return true;
        n = n->*Right;
      }
    }
    return false;
  }

  Node* AncestorAfter(const Node* target) const {
    Node* out = nullptr;
    FindAncestorAfter(m_root, target, nullptr, &out);
    return out;
  }

  Node* m_root = nullptr;
  bool m_keepBalanced;
};

// ---------------------------------------------------------------------------------------
// Red-black tree with a header node: the header's left, right and parent links name the
// leftmost node, the rightmost node and the root, or the header itself when the tree is
// empty. Node types derive from RbLinks and hold their key in a member.

struct RbLinks {
  static constexpr uint32_t kRed = 0;
  static constexpr uint32_t kBlack = 1;
  RbLinks* left = nullptr;
  RbLinks* right = nullptr;
  RbLinks* parent = nullptr;
  uint32_t colour = kRed;
};

// The key-independent steps, shared by every instance.
namespace rb {
// Links `node` as the left or right child of `parent` (the header for an empty tree) and
// restores the colour rules.
void InsertAndRebalance(bool asLeftChild, RbLinks* node, RbLinks* parent, RbLinks& header);
// Unlinks `node` and restores the colour rules.
void EraseAndRebalance(RbLinks* node, RbLinks& header);
// In-order neighbours; incrementing the rightmost node gives the header, decrementing the
// header gives the rightmost node.
RbLinks* Increment(RbLinks* node);
RbLinks* Decrement(RbLinks* node);
}  // namespace rb

template <typename Node, typename K, K Node::*Key>
class RedBlackTree {
 public:
  RedBlackTree() { Clear(); }
  RedBlackTree(const RedBlackTree&) = delete;
  RedBlackTree& operator=(const RedBlackTree&) = delete;

  uint32_t Size() const { return m_size; }
  bool IsEmpty() const { return m_size == 0; }
  RbLinks* Begin() { return m_header.left; }
  RbLinks* End() { return &m_header; }
  const RbLinks& Header() const { return m_header; }
  RbLinks* Root() const { return m_header.parent == &m_header ? nullptr : m_header.parent; }
  static Node* Get(RbLinks* position) { return static_cast<Node*>(position); }
  static RbLinks* Increment(RbLinks* position) { return rb::Increment(position); }
  static RbLinks* Decrement(RbLinks* position) { return rb::Decrement(position); }

  // Equal keys go after the ones already there.
  void Insert(Node* node) {
    RbLinks* parent = &m_header;
    bool left = true;
    for (RbLinks* n = Root(); n;) {
      parent = n;
      left = node->*Key < Get(n)->*Key;
      n = left ? n->left : n->right;
    }
    rb::InsertAndRebalance(left, node, parent, m_header);
    ++m_size;
  }

  void Erase(Node* node) {
    rb::EraseAndRebalance(node, m_header);
    --m_size;
  }

  // The first node whose key is not below `key`, or End().
  RbLinks* LowerBound(const K& key) {
    RbLinks* found = &m_header;
    for (RbLinks* n = Root(); n;) {
      if (Get(n)->*Key < key) {
        n = n->right;
      } else {
        found = n;
        n = n->left;
      }
    }
    return found;
  }

  // Forgets every node at once.
  void Clear() {
    m_header.left = m_header.right = m_header.parent = &m_header;
    m_header.colour = RbLinks::kRed;  // tells the header from the (black) root
    m_size = 0;
  }

 private:
  RbLinks m_header;
  uint32_t m_size = 0;
};

// ---------------------------------------------------------------------------------------
// Bit set of a fixed number of bits; bit i is bit (i & 31) of word i >> 5. Indices outside
// the set are refused.

template <uint32_t Bits>
class BitSet {
 public:
  static constexpr uint32_t kBits = Bits;
  static constexpr uint32_t kWords = (Bits + 31) / 32;
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  bool Set(uint32_t i) {
    if (i >= Bits) return false;
    m_words[i >> 5] |= 1u << (i & 31);
    return true;
  }
  bool Clear(uint32_t i) {
    if (i >= Bits) return false;
    m_words[i >> 5] &= ~(1u << (i & 31));
    return true;
  }
  bool Test(uint32_t i) const { return i < Bits && ((m_words[i >> 5] >> (i & 31)) & 1u) != 0; }
  uint32_t Word(uint32_t w) const { return m_words[w]; }
  void ClearAll() {
    for (uint32_t& w : m_words) w = 0;
  }

  // The lowest clear bit of the first word that is not all ones; kNone when every bit is
  // set or that bit lies beyond the set.
  uint32_t FindFirstClear() const {
    for (uint32_t w = 0; w < kWords; ++w) {
      if (m_words[w] == 0xFFFFFFFFu) continue;
      const uint32_t index = w * 32 + static_cast<uint32_t>(__builtin_ctz(~m_words[w]));
      return index < Bits ? index : kNone;
    }
    return kNone;
  }

 private:
  uint32_t m_words[kWords] = {};
};

// ---------------------------------------------------------------------------------------
// Counter that remembers its highest value.

template <typename T = uint32_t>
struct PeakCounter {
  T value = 0;
  T peak = 0;

  void Set(T v) {
    value = v;
    if (value > peak) peak = value;
  }
  void Add(T n) { Set(value + n); }
  void Subtract(T n) { value -= n; }
  void Clear() {
    value = 0;
    peak = 0;
  }
};

}  // namespace Tolm
