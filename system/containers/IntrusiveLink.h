#pragma once
// Links that live inside the objects they chain, so linking never allocates.
//
// IntrusiveListLink is the one link layout of the engine (previous, then next, then the linear
// list holding it). It serves two list shapes:
// - circular lists closed by a head link of the same type (empty head: both pointers name the
//   head itself). Every linked element has both neighbours, so "next is not null" means linked;
// - IntrusiveList below: the runtime's head/tail list over null-terminated links, where an element
//   at either end has a null neighbour. The element records that list, so its destructor can take
//   it out of the list (and fix the list's head and tail) without being told which list it is in.
// FreeList is the singly linked form over raw cells whose first word is the link.
#include <cstring>

#include "runtime/tolm/base/IntrusiveList.h"

class IntrusiveList;

struct IntrusiveListLink {
  IntrusiveListLink* prev = nullptr;
  IntrusiveListLink* next = nullptr;
  IntrusiveList* list = nullptr;  // the linear list holding this element; null otherwise

  IntrusiveListLink() = default;
  // An element destroyed while in a list leaves it: a linear list through the list itself (its
  // head or tail may be this element), a circular one by joining the neighbours.
  inline ~IntrusiveListLink();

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

  // Circular form: does nothing for a link that is in no list. A link at the end of a linear list
  // has a null neighbour: only that neighbour's other side is joined (prefer the destructor, which
  // also fixes the list's head and tail).
  void UnlinkIfLinked() {
    if (next == nullptr && prev == nullptr) return;
    IntrusiveListLink* after = next;
    IntrusiveListLink* before = prev;
    prev = nullptr;
    next = nullptr;
    if (before != nullptr) before->next = after;
    if (after != nullptr) after->prev = before;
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

// A list of IntrusiveListLink elements kept by a head and a tail pointer: the runtime's intrusive
// list over these links. What it adds: the argument order of InsertBefore and the name Unlink,
// PushFront on an empty list leaves the node's links as they are, and every operation keeps the
// element's record of its list current, which lets a destroyed element leave the list. Links are
// null at the ends; an element in no list has both links null. No operation checks that an element
// belongs to the list it is given: the owner keeps that straight.
class IntrusiveList
    : private Tolm::IntrusiveList<IntrusiveListLink, &IntrusiveListLink::next, &IntrusiveListLink::prev> {
  using Base = Tolm::IntrusiveList<IntrusiveListLink, &IntrusiveListLink::next, &IntrusiveListLink::prev>;

 public:
  IntrusiveList() = default;
  // Elements still linked are let go (links cleared), so none refers to a list that is gone.
  ~IntrusiveList() override {
    while (Head() != nullptr) Unlink(Head());
  }

  using Base::Head;
  using Base::IsEmpty;
  using Base::Tail;

  void PushFront(IntrusiveListLink* node) {
    if (IsEmpty()) {
      // The node is unlinked, so its links are null already and are left alone.
      IntrusiveListLink* prev = node->prev;
      IntrusiveListLink* next = node->next;
      Base::PushFront(node);
      node->prev = prev;
      node->next = next;
    } else {
      Base::PushFront(node);
    }
    node->list = this;
  }

  void PushBack(IntrusiveListLink* node) {
    Base::PushBack(node);
    node->list = this;
  }

  // Links the node just before position, an element of this list. The tail never changes.
  void InsertBefore(IntrusiveListLink* node, IntrusiveListLink* position) {
    Base::InsertBefore(position, node);
    node->list = this;
  }

  void Unlink(IntrusiveListLink* node) {
    Base::Remove(node);
    if (node->list == this) node->list = nullptr;
  }
};

IntrusiveListLink::~IntrusiveListLink() {
  if (list != nullptr) list->Unlink(this);
  else UnlinkIfLinked();
}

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

// Every element's two link words are zeroed (the elements are detached, not destroyed), then the
// head links to itself.
inline void ClearLinkList(IntrusiveListLink* head) {
  IntrusiveListLink* link = head->next;
  while (link != nullptr && link != head) {
    IntrusiveListLink* next = link->next;
    link->prev = nullptr;
    link->next = nullptr;
    link = next;
  }
  head->InitHead();
}
