#pragma once
// The actor events: a change of an actor's context on one of its AI tracks, and an actor entering
// or leaving a presentation state; and the abstract actor context record. The actor is held by
// weak handle, so a queued copy never names an actor that has gone.
#include <cstdint>

#include "engine/logic/events/EntityEvent.h"

class ClassManager;

enum AITrack : uint32_t { AITrack_PreExtension1 = 0, AITrack_Main = 1, AITrack_Vocalization = 2, AITrack_MAX_SIZE = 3 };

enum ActorContextID : uint32_t {
  ContextID_NO_TRANSITION = 0,
  ContextID_INITIALIZATION = 1,
  ContextID_NOT_DEFINED = 2,
  ContextID_Debug = 3,
  ContextID_Ground = 4,
  ContextID_NarrowObject = 5,
  ContextID_MAX_SIZE = 6,
};

class ContextChangeEvent : public EntityEvent {
  GLS_CLASS(ContextChangeEvent)

  ContextChangeEvent() = default;
  ContextChangeEvent(const ContextChangeEvent&) = default;
  ContextChangeEvent& operator=(const ContextChangeEvent&) = default;
  ~ContextChangeEvent() override = default;

  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;
  // The EntityEvent part; then, unless the block ends, Actor (object id), ContextTrack,
  // NewContext, PrevContext, each refused when out of its enum's range.
  bool Serialize(Serializer& serializer) override;

  Handle Actor;
  uint32_t ContextTrack = AITrack_PreExtension1;
  uint32_t NewContext = ContextID_NO_TRANSITION;
  uint32_t PrevContext = ContextID_NO_TRANSITION;
};

class PresentationEvent : public EntityEvent {
  GLS_CLASS(PresentationEvent)

  // The second class id data may name this class by.
  static constexpr uint32_t kAliasId = 0xadd73fbfu;

  enum ActorStateID : uint32_t {
    ActorStateID_NONE = 0, ActorStateID_Narrow, ActorStateID_Climb, ActorStateID_Fight,
    ActorStateID_GetMirethated, ActorStateID_PindownGrabbed, ActorStateID_FreeFalling,
    ActorStateID_JumpingOnPlace, ActorStateID_Landing, ActorStateID_Ladder, ActorStateID_Kiosk,
    ActorStateID_Crouch, ActorStateID_Eavesdrop, ActorStateID_Pickpocket, ActorStateID_Unbalanced,
    ActorStateCount,
  };
  enum Direction : uint32_t { Enter = 0, Exit = 1, DirectionCount = 2 };

  PresentationEvent() = default;
  PresentationEvent(const PresentationEvent&) = default;
  PresentationEvent& operator=(const PresentationEvent&) = default;
  ~PresentationEvent() override = default;

  // Registers the class and its alias id; false when the class could not be registered.
  static bool Register(ClassManager& classes);

  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;
  // The EntityEvent part; then, unless the block ends, NewState, Actor (object id), Direction.
  bool Serialize(Serializer& serializer) override;

  uint32_t NewState = ActorStateID_NONE;
  Handle Actor;
  uint32_t Direction = Enter;
};

// Abstract for reflection (no create function): one 32-bit value, serialized and cloned.
class ActorContextData : public Object {
  GLS_CLASS(ActorContextData)

  ActorContextData() = default;
  ~ActorContextData() override = default;

  virtual bool Serialize(Serializer& serializer);
  // Copies the value into the given target (the class is abstract: there is nothing to allocate).
  Object* Clone(Object* target) const override;

  uint32_t Value = 0;
};
