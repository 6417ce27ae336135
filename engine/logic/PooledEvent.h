#pragma once
// Pooled creation of transient events: an event class that game code creates often gets two
// static routines with one line in its body,
//
//   class NearMissEvent : public EntityEvent {
//     GLS_CLASS(NearMissEvent)
//     GLS_POOLED_EVENT(NearMissEvent)
//     float Speed = 0.0f;  // the class's own defaults are member initialisers
//     ...
//   };
//
// CreateInArena builds the event in the event queue's current pool (the event arena) and lists it
// for the purge; the caller holds the new-object lock. Spawn takes and releases that lock itself.
// The event lives until the purge of its pool (see EventQueue): callers fill it and post it, never
// free it, and never keep it across the next dispatch.
//
// The event is value-initialised, so a class whose default constructor is not user-provided
// (declared "= default" or implicit, as Event's is) has every field it gives no initialiser set to
// zero before its defaults are stored: nothing is left as the arena held it.
#include <mutex>

#include "engine/logic/EventQueue.h"

namespace PooledEvents {

// Null when there is no event queue or the arena cannot supply the memory.
template <typename E>
E* CreateInArena() {
  EventQueue* queue = EventQueue::GetInstance();
  return queue ? queue->GetCurrentPoolLocked().NewFrameEvent<E>() : nullptr;
}

template <typename E>
E* Spawn() {
  EventQueue* queue = EventQueue::GetInstance();
  if (!queue) return nullptr;
  std::lock_guard<std::mutex> guard(queue->GetNewObjectLock());
  return CreateInArena<E>();
}

// The seed's copy of its template: a heap duplicate owned by the current pool until its purge.
template <typename E>
E* SpawnEvent(const E* eventTemplate) {
  EventQueue* queue = EventQueue::GetInstance();
  return queue ? queue->SpawnEvent(eventTemplate) : nullptr;
}

}  // namespace PooledEvents

#define GLS_POOLED_EVENT(Name)                                                  \
  static Name* CreateInArena() { return PooledEvents::CreateInArena<Name>(); } \
  static Name* Spawn() { return PooledEvents::Spawn<Name>(); }
