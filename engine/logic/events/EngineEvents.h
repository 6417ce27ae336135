#pragma once
// The engine's own events: world changes announced by the world root (EngineContextEvent), the
// engine event base, the request to load a world (EngineLoadWorldEvent) and the listener that
// turns such a request into a load.
//
// Worlds are named by weak handle: a queued event never points at a world that has gone.
#include <cstdint>

#include "engine/logic/EventListener.h"
#include "system/Functor.h"
#include "system/handles/Handle.h"

class EngineContextEvent : public Event {
  GLS_CLASS(EngineContextEvent)

  enum EventType : uint32_t {
    AddWorld = 0,
    RemoveWorld = 1,
    SetGameWorld = 2,
    ChangeWorld = 3,
    LoadWorld = 4,
    ActivateInternalWorld = 5,
    DeactivateInternalWorld = 6,
  };

  EngineContextEvent() = default;
  EngineContextEvent(const EngineContextEvent&) = default;
  EngineContextEvent& operator=(const EngineContextEvent&) = default;

  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;
  // The world the change is about, while it still exists; null for a change to no world.
  HandleObject* GetWorld() const { return WorldRef.Get(); }

  uint32_t Type = AddWorld;  // stored as "EventType"
  Handle WorldRef;           // stored as "World"
};

class EngineEvent : public Event {
  GLS_CLASS(EngineEvent)

  EngineEvent() = default;
  EngineEvent(const EngineEvent&) = default;
  EngineEvent& operator=(const EngineEvent&) = default;

  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;
};

class EngineLoadWorldEvent : public EngineEvent {
  GLS_CLASS(EngineLoadWorldEvent)

  static constexpr uint32_t kWorldToLoadId = 0x140b2ea5u;

  EngineLoadWorldEvent() = default;
  EngineLoadWorldEvent(const EngineLoadWorldEvent&) = default;
  EngineLoadWorldEvent& operator=(const EngineLoadWorldEvent&) = default;

  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;

  Handle WorldToLoad;
  Handle TransitionPortal;
};

// Receives every EngineLoadWorldEvent of the universe channel and hands its world and portal to
// the bound handler, holding an owning reference to the world for the call.
class EngineLoadWorldEventListener : public EventListener {
  GLS_CLASS(EngineLoadWorldEventListener)

  using Handler = void (*)(void* object, const SharedPtr& world, const Handle& portal);

  // Unbound: receives nothing (the form the class registry creates).
  EngineLoadWorldEventListener();
  // Bound and subscribed to the universe channel (when the event queue exists).
  EngineLoadWorldEventListener(Handler handler, void* object);
  // Its handler goes before the member that implements it.
  ~EngineLoadWorldEventListener() override;
  EngineLoadWorldEventListener(const EngineLoadWorldEventListener&) = delete;
  EngineLoadWorldEventListener& operator=(const EngineLoadWorldEventListener&) = delete;

  // How many load requests reached the handler.
  uint32_t GetHandledCount() const { return m_handled; }

 private:
  void OnLoadWorld(Event* event);

  BoundEventFunctor<EngineLoadWorldEvent::kClassId, EngineLoadWorldEventListener> m_functor;
  Handler m_handler = nullptr;
  void* m_object = nullptr;
  uint32_t m_handled = 0;
};

// Queues an EngineContextEvent of the type about the world as a broadcast to the channel; nothing
// without a channel or an event queue.
void PostEngineContextEvent(EngineContextEvent::EventType type, HandleObject* world, Channel* channel);
