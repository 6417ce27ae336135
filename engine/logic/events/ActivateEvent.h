#pragma once
// Turning entities on and off: the activation event, its seed, and the listener a world keeps for
// them. The world layer installs how a world's activation channel is found (the channel of its
// ActivationEventListener) and the engine's entity activation the listener calls.
#include <cstdint>

#include "engine/logic/EventListener.h"
#include "engine/logic/EventSeed.h"
#include "engine/logic/PooledEvent.h"

class ActivateEvent : public Event {
  GLS_CLASS(ActivateEvent)
  GLS_POOLED_EVENT(ActivateEvent)

  enum ActivateEventAction : uint32_t { TurnOn = 0, TurnOff = 1, Switch = 2, ActionCount = 3 };

  ActivateEvent() = default;
  ActivateEvent(const ActivateEvent&) = default;
  ActivateEvent& operator=(const ActivateEvent&) = default;
  ~ActivateEvent() override = default;

  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;
  // Sender, Target; then, unless the block ends, ActivateEntity (object id) and Action (refused
  // past Switch).
  bool Serialize(Serializer& serializer) override;

  // Queues one pooled ActivateEvent broadcast on the world's activation channel; nothing for a
  // null world, a handle that names no object, or a world without a channel.
  static void PostActivation(ManagedObject* world, uint32_t action, const Handle& entity);
  // The same for each handle in order, skipping those that name no object.
  static void PostActivationList(ManagedObject* world, uint32_t action, const Handle* entities, uint32_t count);

  using ChannelLookup = Channel* (*)(ManagedObject* world);
  static void SetChannelLookup(ChannelLookup lookup);
  // The world's activation channel; null without a world or a lookup.
  static Channel* GetActivationChannel(ManagedObject* world);

  Handle ActivateEntity;
  uint32_t Action = Switch;
};

class ActivateEventSeed : public SenderOverrideBroadcastingEventSeed {
  GLS_CLASS(ActivateEventSeed)

  ActivateEventSeed() = default;
  Object* Clone(Object* target) const override { return CloneAs<ActivateEventSeed>(target); }
  // A new heap ActivateEvent as the template (the previous one is destroyed).
  Event* CreateEvent() override;
  Channel* GetBroadcastSource(ManagedObject* world) override { return ActivateEvent::GetActivationChannel(world); }
};

// Subscribes itself to its own channel and hands every ActivateEvent's entity and action to the
// installed activation (nothing without one).
class ActivationEventListener : public EventListener {
  GLS_CLASS(ActivationEventListener)

  using Activation = void (*)(ManagedObject* entity, uint32_t action);
  static void SetActivation(Activation activation);

  ActivationEventListener();
  ~ActivationEventListener() override;

  Channel& GetChannel() { return m_channel; }

 private:
  void OnActivate(ActivateEvent* event);

  Channel m_channel;
  MemberEventFunctor<ActivateEvent::kClassId, ActivationEventListener, ActivateEvent> m_handler;
};
