#pragma once
// Links that live inside the objects they chain, so linking never allocates.
//
// IntrusiveListLink is the one link layout of the engine (previous, then next). It serves two
// list shapes:
// - circular lists closed by a head link of the same type (empty head: both pointers name the
//   head itself). Every linked element has both neighbours, so "next is not null" means linked
//   and the destructor can unlink an element without knowing its list;
// - IntrusiveList below: a head/tail record over null-terminated links, where an element at
//   either end has a null neighbour and only the list knows whether it is linked.
// FreeList is the singly linked form over raw cells whose first word is the link.
#include <cstring>

struct IntrusiveListLink {
  IntrusiveListLink* prev = nullptr;
  IntrusiveListLink* next = nullptr;

  IntrusiveListLink() = default;
  // An element destroyed while in a circular list leaves it, joining its neighbours.
  ~IntrusiveListLink() { UnlinkIfLinked(); }

  // A copy is a different object and is in no list; assigning leaves the target's own place in
  // its list alone. (Copying the pointers would give a list two elements at one position.)
  IntrusiveListLink(const IntrusiveListLink&) {}
  IntrusiveListLink& operator=(const IntrusiveListLink&) { return *this; }

  bool IsLinked() const { return next != nullptr; }

  // Circular form: joins the neighbours and clears both own pointers. The caller knows the link
  // is in a circular list (both neighbours set).
  void Unlink() {
    IntrusiveListLink* after = next;
    IntrusiveListLink* before = prev;
    prev = nullptr;
    next = nullptr;
    before->next = after;
    after->prev = before;
  }

  // Circular form: does nothing for a link that is in no list.
  void UnlinkIfLinked() {
    if (next != nullptr) Unlink();
  }

  // Makes this link the head of an empty circular list.
  void InitHead() {
    prev = this;
    next = this;
  }
  // For a head link: true when no element is linked to it.
  bool IsEmptyHead() const { return next == this || next == nullptr; }

  // Circular form: links this (unlinked) element right after / right before the position. With
  // the head as position, InsertAfter makes it the first element and InsertBefore the last.
  void InsertAfter(IntrusiveListLink* position) {
    prev = position;
    next = position->next;
    position->next->prev = this;
    position->next = this;
  }
  void InsertBefore(IntrusiveListLink* position) {
    next = position;
    prev = position->prev;
    position->prev->next = this;
    position->prev = this;
  }
};

// A list of IntrusiveListLink elements kept by a head and a tail pointer. Links are null at the
// ends; an element in no list has both links null. No operation checks that an element belongs to
// the list it is given: the owner keeps that straight.
class IntrusiveList {
 public:
  IntrusiveListLink* Head() const { return m_head; }
  IntrusiveListLink* Tail() const { return m_tail; }
  bool IsEmpty() const { return m_head == nullptr; }

  void PushFront(IntrusiveListLink* node) {
    if (m_head == nullptr) {
      m_head = node;
      m_tail = node;
      return;
    }
    node->next = m_head;
    node->prev = m_head->prev;
    m_head->prev = node;
    if (node->prev != nullptr)
      node->prev->next = node;
    else
      m_head = node;
  }

  void PushBack(IntrusiveListLink* node) {
    node->next = nullptr;
    node->prev = m_tail;
    if (m_tail != nullptr)
      m_tail->next = node;
    else
      m_head = node;
    m_tail = node;
  }

  // Links the node just before position, an element of this list. The tail never changes.
  void InsertBefore(IntrusiveListLink* node, IntrusiveListLink* position) {
    node->next = position;
    node->prev = position->prev;
    position->prev = node;
    if (node->prev != nullptr)
      node->prev->next = node;
    else
      m_head = node;
  }

  void Unlink(IntrusiveListLink* node) {
    if (node->prev != nullptr)
      node->prev->next = node->next;
    else if (m_head == node)
      m_head = node->next;
    if (node->next != nullptr)
      node->next->prev = node->prev;
    else if (m_tail == node)
      m_tail = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
  }

 private:
  IntrusiveListLink* m_head = nullptr;
  IntrusiveListLink* m_tail = nullptr;
};

// Singly linked free list over raw cells: a free cell's first pointer-sized word holds the next
// free cell (null ends the list). Cells are untyped memory, so the word is moved with memcpy.
namespace FreeList {

inline void* NextOf(const void* cell) {
  void* next;
  std::memcpy(&next, cell, sizeof next);
  return next;
}

inline void SetNext(void* cell, void* next) { std::memcpy(cell, &next, sizeof next); }

inline void Push(void* cell, void** headSlot) {
  SetNext(cell, *headSlot);
  *headSlot = cell;
}

// The first cell, unlinked; null when the list is empty.
inline void* TakeFirst(void** headSlot) {
  void* cell = *headSlot;
  if (cell != nullptr) *headSlot = NextOf(cell);
  return cell;
}

}  // namespace FreeList
