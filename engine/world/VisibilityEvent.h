#pragma once
// Level data shows, hides or toggles entities by sending them a VisibilityEvent; the world's
// activation listener carries it out. The view-surface records mark the creation and removal of
// a view surface.
#include <cstdint>

#include "engine/logic/Event.h"
#include "engine/logic/EventSeed.h"

class BufferedReader;

class VisibilityEvent : public Event {
  GLS_CLASS(VisibilityEvent)

  enum VisibilityState : uint32_t { Show = 0, Hide = 1, Switch = 2 };
  static constexpr uint32_t kStateCount = 3;

  VisibilityEvent() = default;
  VisibilityEvent(const VisibilityEvent&) = default;
  VisibilityEvent& operator=(const VisibilityEvent&) = default;
  ~VisibilityEvent() override = default;

  // Sender, target, then Action. An action outside the enum is refused; a failed read changes
  // nothing.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  Event* Duplicate() const override;
  // The activation listener of the entity's world (created on first use); null for an object that
  // is not an entity in a world.
  EventListener* ResolveReceiver(HandleObject* object) const override;

  VisibilityState Action = Hide;
};

// The data-side emitter of visibility events: its template is a VisibilityEvent, broadcast on the
// channel of the world's activation listener.
class VisibilityEventSeed : public SenderOverrideBroadcastingEventSeed {
  GLS_CLASS(VisibilityEventSeed)

  VisibilityEventSeed() = default;
  Object* Clone(Object* target) const override { return CloneAs<VisibilityEventSeed>(target); }
  // A new VisibilityEvent (hiding) replaces the template; a failed allocation leaves none.
  Event* CreateEvent() override;
  // The channel of the world's activation listener (created on first use); null for anything
  // that is not a world.
  Channel* GetBroadcastSource(ManagedObject* world) override;
};

class ViewSurfaceCreatedEvent : public Object {
  GLS_CLASS(ViewSurfaceCreatedEvent)
  ViewSurfaceCreatedEvent() = default;
  Object* Clone(Object* target) const override;
};

class ViewSurfaceRemovedEvent : public Object {
  GLS_CLASS(ViewSurfaceRemovedEvent)
  ViewSurfaceRemovedEvent() = default;
  Object* Clone(Object* target) const override;
};
