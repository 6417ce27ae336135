#pragma once
// Lists whose links live inside the nodes: no allocation on insert. The template arguments
// name the node's link members. Lists are polymorphic so that a list embedded in a runtime
// object can be destroyed through its owner.

namespace Tolm {

template <typename Node, Node* Node::*Next, Node* Node::*Prev>
class IntrusiveList {
 public:
  IntrusiveList() = default;
  virtual ~IntrusiveList() = default;
  IntrusiveList(const IntrusiveList&) = delete;
  IntrusiveList& operator=(const IntrusiveList&) = delete;

  Node* Head() const { return m_head; }
  Node* Tail() const { return m_tail; }
  bool IsEmpty() const { return m_head == nullptr; }

  void PushFront(Node* node) {
    node->*Prev = nullptr;
    node->*Next = m_head;
    if (m_head)
      m_head->*Prev = node;
    else
      m_tail = node;
    m_head = node;
  }

  void PushBack(Node* node) {
    node->*Next = nullptr;
    node->*Prev = m_tail;
    if (m_tail)
      m_tail->*Next = node;
    else
      m_head = node;
    m_tail = node;
  }

  void InsertAfter(Node* position, Node* node) {
    node->*Prev = position;
    node->*Next = position->*Next;
    if (position->*Next)
      (position->*Next)->*Prev = node;
    else
      m_tail = node;
    position->*Next = node;
  }

  void InsertBefore(Node* position, Node* node) {
    node->*Next = position;
    node->*Prev = position->*Prev;
    if (position->*Prev)
      (position->*Prev)->*Next = node;
    else
      m_head = node;
    position->*Prev = node;
  }

  void Remove(Node* node) {
    if (node->*Prev)
      (node->*Prev)->*Next = node->*Next;
    else if (m_head == node)
      m_head = node->*Next;
    if (node->*Next)
      (node->*Next)->*Prev = node->*Prev;
    else if (m_tail == node)
      m_tail = node->*Prev;
    node->*Next = nullptr;
    node->*Prev = nullptr;
  }

  bool IsLinked(const Node* node) const { return node->*Prev || node->*Next || m_head == node; }

  void MoveToBack(Node* node) {
    if (!IsLinked(node)) return;
    Remove(node);
    PushBack(node);
  }

  Node* PopFront() {
    Node* node = m_head;
    if (node) Remove(node);
    return node;
  }

  bool Contains(const Node* node) const {
    for (Node* n = m_head; n; n = n->*Next)
      if (n == node) return true;
    return false;
  }

  void Clear() {
    while (PopFront()) {
    }
  }

 private:
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
};

// Singly linked variant for nodes with a "next" link only: it can only grow, at either end.
template <typename Node, Node* Node::*Next>
class IntrusiveForwardList {
 public:
  IntrusiveForwardList() = default;
  virtual ~IntrusiveForwardList() = default;
  IntrusiveForwardList(const IntrusiveForwardList&) = delete;
  IntrusiveForwardList& operator=(const IntrusiveForwardList&) = delete;

  Node* Head() const { return m_head; }
  Node* Tail() const { return m_tail; }
  bool IsEmpty() const { return m_head == nullptr; }

  void PushFront(Node* node) {
    node->*Next = m_head;
    m_head = node;
    if (!m_tail) m_tail = node;
  }

  void PushBack(Node* node) {
    node->*Next = nullptr;
    if (m_tail)
      m_tail->*Next = node;
    else
      m_head = node;
    m_tail = node;
  }

 private:
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
};

}  // namespace Tolm
