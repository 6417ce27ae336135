#pragma once
// Emptying a circular list of IntrusiveListLink elements without touching the elements' storage.
#include "system/containers/IntrusiveLink.h"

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
