#pragma once
// Small shared operations of the playback, save-game and sound classes.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "system/containers/IntrusiveLink.h"

// Empties a circular list without touching anything but the links: every element's two link
// words are zeroed (the elements are detached, not destroyed), then the head links to itself.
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

// Copies n floats, four per pass, then the rest. The ranges must not overlap.
inline void CopyFloats(float* to, const float* from, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    to[i] = from[i];
    to[i + 1] = from[i + 1];
    to[i + 2] = from[i + 2];
    to[i + 3] = from[i + 3];
  }
  for (; i < n; ++i) to[i] = from[i];
}

// Adds delta to the word atomically and returns the new value.
inline int32_t AtomicAddReturnNew(int32_t* word, int32_t delta) {
  return std::atomic_ref<int32_t>(*word).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

// Stores value atomically and returns the old value.
inline uint32_t AtomicExchange(uint32_t* word, uint32_t value) {
  return std::atomic_ref<uint32_t>(*word).exchange(value, std::memory_order_acq_rel);
}
