#pragma once
// A map from 16-bit names to values: red-black tree nodes on a heap, each holding its key as a
// shared wide string. Clearing releases every key string and frees every node to its heap.
#include <cstdint>
#include <utility>

#include "runtime/tolm/base/Containers.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/text/String.h"

namespace Tolm {

// Orders counted 16-bit texts by character value, a shorter prefix first.
int CompareCounted(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength);

template <typename V>
class WideStringMap {
 public:
  struct Node : RbLinks {
    WideString key;
    V value;
    Node(const WideString& k, const V& v) : key(k), value(v) {}
  };

  explicit WideStringMap(Allocator* heap = nullptr) : m_heap(heap ? heap : GetMainHeap()) { ResetHeader(); }
  ~WideStringMap() { Clear(); }
  WideStringMap(const WideStringMap&) = delete;
  WideStringMap& operator=(const WideStringMap&) = delete;

  uint32_t Size() const { return m_size; }

  V* Find(const char16_t* name) {
    Node* node = Lookup(name);
    return node ? &node->value : nullptr;
  }

  // Inserts or replaces. Null when the key or the node cannot be allocated (the map is unchanged).
  V* Set(const char16_t* name, const V& value) {
    if (!name) return nullptr;
    const uint32_t length = TextLength(name);
    RbLinks* parent = &m_header;
    bool left = true;
    for (RbLinks* n = Root(); n;) {
      Node* node = static_cast<Node*>(n);
      const int order = CompareCounted(name, length, node->key.GetChars(), node->key.GetLength());
      if (order == 0) {
        node->value = value;
        return &node->value;
      }
      parent = n;
      left = order < 0;
      n = left ? n->left : n->right;
    }
    WideString key(m_heap);
    if (!key.Assign(name, length)) return nullptr;
    Node* node = New<Node>(m_heap, key, value);
    if (!node) return nullptr;
    rb::InsertAndRebalance(left, node, parent, m_header);
    ++m_size;
    return &node->value;
  }

  bool Erase(const char16_t* name) {
    Node* node = Lookup(name);
    if (!node) return false;
    rb::EraseAndRebalance(node, m_header);
    --m_size;
    Delete(node);
    return true;
  }

  void Clear() {
    if (RbLinks* root = Root()) Destroy(root);
    ResetHeader();
  }

 private:
  static uint32_t TextLength(const char16_t* text) {
    uint32_t n = 0;
    while (text[n] && n < 0xFFFFFFFEu) ++n;
    return n;
  }

  RbLinks* Root() const { return m_header.parent == &m_header ? nullptr : m_header.parent; }

  void ResetHeader() {
    m_header.left = m_header.right = m_header.parent = &m_header;
    m_header.colour = RbLinks::kRed;
    m_size = 0;
  }

  Node* Lookup(const char16_t* name) {
    if (!name) return nullptr;
    const uint32_t length = TextLength(name);
    for (RbLinks* n = Root(); n;) {
      Node* node = static_cast<Node*>(n);
      const int order = CompareCounted(name, length, node->key.GetChars(), node->key.GetLength());
      if (order == 0) return node;
      n = order < 0 ? n->left : n->right;
    }
    return nullptr;
  }

  // Children first, so no freed node is read again.
  static void Destroy(RbLinks* n) {
    if (n->left) Destroy(n->left);
    if (n->right) Destroy(n->right);
    Delete(static_cast<Node*>(n));
  }

  Allocator* m_heap;
  RbLinks m_header;
  uint32_t m_size = 0;
};

}  // namespace Tolm
