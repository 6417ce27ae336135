#pragma once
// The engine-wide queue of event deliveries: queued commands run at the next Dispatch, delayed
// deliveries once their game-clock timer has run out, and the free functions that send at once.
//
// Locking: the queue lock is only held to append or to take the pending work out; no handler
// ever runs under it, so a handler of an immediate delivery (global event lock held) may post,
// and Dispatch may take the global event lock, without the two waiting on each other.
// Every queued command owns a private copy of its event, so the poster's event may live on its
// stack; work posted during a Dispatch runs at the next one.
//
// Pooled events (built in the event arena) and spawned copies live in one of two pools that take
// turns: Dispatch empties the pool of the epoch before the last one and makes it current, so an
// event spawned on a worker while a dispatch runs survives that dispatch; it must be posted (or
// dropped) before the next one.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/FrameEventList.h"
#include "engine/logic/EventListener.h"
#include "system/Timer.h"

class EventQueue final : public Engine::EventQueueService {
 public:
  // Sets the global pointer and creates the universe channel; both pools' arenas are started.
  EventQueue();
  // Drops everything pending, purges both pools and clears the global pointer.
  ~EventQueue() override;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  static EventQueue* GetInstance();
  // Makes the engine object build its queue through this class (called once by the program).
  static void InstallEngineMaker();

  void PostTo(const Event* event, EventListener* receiver);
  void PostToList(const Event* event, EventListener* const* receivers, uint32_t count);
  void PostBroadcast(const Event* event, Channel* channel);
  void PostDelayed(const Event* event, EventListener* receiver, uint32_t milliseconds);
  void PostDelayedBroadcast(const Event* event, Channel* channel, uint32_t milliseconds);

  // Runs the commands posted before it, first in first out; purges the pool of the epoch before
  // the last and makes it current; delivers due delayed events and drops those whose target is
  // gone.
  void Dispatch() override;
  // Drops all commands and delayed deliveries without delivering them, and purges both pools.
  void Clear() override;
  void DiscardCommands();

  // The new-object lock: creation in the current pool and the switch of pools take it.
  std::mutex& GetNewObjectLock() { return m_poolLock; }
  // The pool new events go to; under the new-object lock only.
  FrameEventLists& GetCurrentPoolLocked() { return m_pools[m_current]; }
  // A heap copy of the template (its Duplicate) owned by the current pool until its purge.
  template <typename E>
  E* SpawnEvent(const E* eventTemplate) {
    std::lock_guard<std::mutex> guard(m_poolLock);
    return m_pools[m_current].SpawnEvent(eventTemplate);
  }
  // Empties the pool of the epoch before the last and makes it current (Dispatch does this after
  // its commands): events spawned since the previous purge survive this one.
  void PurgeSpawnedEvents();
  // Dispatches so far; the current pool is m_pools[epoch % 2].
  uint32_t GetEpoch();
  // Pooled and spawned events alive in both pools.
  uint32_t GetPooledCount();

  uint32_t GetCommandCount();
  uint32_t GetDelayedCount();
  Channel* GetUniverseChannel() { return &m_universe; }

 private:
  struct Command;
  struct Delayed;
  void Append(std::unique_ptr<Command> command);
  void AppendDelayed(const Event* event, const Handle& receiver, const Handle& channel, bool broadcast,
                     uint32_t milliseconds);

  std::mutex m_lock;
  std::vector<std::unique_ptr<Command>> m_commands;
  // Heap records: each timer is listed by address and must not move.
  std::vector<std::unique_ptr<Delayed>> m_delayed;
  Channel m_universe;
  std::mutex m_poolLock;
  FrameEventLists m_pools[2];
  uint32_t m_current = 0;  // under m_poolLock
  uint32_t m_epoch = 0;    // under m_poolLock
};

namespace EventSystem {
void SendTo(EventListener* receiver, Event* event);
void SendToList(Event* event, EventListener* const* receivers, uint32_t count);
void BroadcastNow(Event* event, Channel* channel);
void Post(const Event* event, EventListener* receiver);
void PostToList(const Event* event, EventListener* const* receivers, uint32_t count);
void PostBroadcast(const Event* event, Channel* channel);
void PostDelayed(const Event* event, EventListener* receiver, uint32_t milliseconds);
void PostDelayedBroadcast(const Event* event, Channel* channel, uint32_t milliseconds);
// The global queue's purge of pooled and spawned events (EventQueue::PurgeSpawnedEvents).
void PurgeSpawnedEvents();
// The listener that receives for an object: a listener is its own receiver; any other object
// asks the event (entities answer with their behaviour's receiver).
EventListener* ResolveTarget(HandleObject* object, const Event* event);
}  // namespace EventSystem
