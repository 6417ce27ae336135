#pragma once
// Events about one entity. EntityEvent carries a weak handle of the entity; the request, teleport
// and set-matrix events derive from it. Listeners never look up handlers filed under EntityEvent
// itself (see EventListener).
//
// AddEntityEvent and RemoveEntityEvent announce that an entity entered or left a world. They live
// in the event arena for one dispatch only, so they name the entity by plain pointer: the entity
// outlives them.
#include <cstdint>

#include "engine/logic/Event.h"
#include "engine/logic/PooledEvent.h"
#include "system/math/Matrix.h"

class Entity;
class EventListener;

class EntityEvent : public Event {
  GLS_CLASS(EntityEvent)

  EntityEvent() = default;
  EntityEvent(const EntityEvent&) = default;
  EntityEvent& operator=(const EntityEvent&) = default;
  ~EntityEvent() override = default;

  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;
  // The Event part, then the entity's object id unless the block ends first (a block written
  // before the field existed).
  bool Serialize(Serializer& serializer) override;
  // The entity's weak handle; a null entity gives the null handle.
  void SetEntity(HandleObject* entity);
  // The Event part and the entity handle.
  void CopyTo(EntityEvent& target) const;
  // The receiver the world layer gives for an entity (its behaviour's); null for a null object
  // or while no world layer installed the look-up.
  EventListener* ResolveReceiver(HandleObject* object) const override;

  using ReceiverLookup = EventListener* (*)(HandleObject* entity);
  static void SetReceiverLookup(ReceiverLookup lookup);

  Handle EntityHandle;
};

class EntityRequestEvent : public EntityEvent {
  GLS_CLASS(EntityRequestEvent)

  enum RequestType : uint32_t { CanUse = 0, Use = 1, Update = 2, Drop = 3, Retreat = 4, Cut = 5 };
  enum Response : uint32_t { Unhandled = 0, Accepted = 1, AcceptedWait = 2, Rejected = 3 };
  static constexpr uint32_t kRequestTypeCount = 6, kResponseCount = 4;

  EntityRequestEvent() = default;
  EntityRequestEvent(const EntityRequestEvent&) = default;
  EntityRequestEvent& operator=(const EntityRequestEvent&) = default;

  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;
  // EntityEvent's part, then the request type and the response (each refused past its enum).
  bool Serialize(Serializer& serializer) override;

  uint32_t Type = CanUse;  // stored as "RequestType"
  uint32_t Answer = Unhandled;  // stored as "Response"
};

class TeleportEntityEvent : public EntityEvent {
  GLS_CLASS(TeleportEntityEvent)
  GLS_POOLED_EVENT(TeleportEntityEvent)

  TeleportEntityEvent() = default;
  TeleportEntityEvent(const TeleportEntityEvent&) = default;
  TeleportEntityEvent& operator=(const TeleportEntityEvent&) = default;

  // An event in the current pool of the event arena (see PooledEvent.h); null without a queue.
  static TeleportEntityEvent* Create() { return Spawn(); }

  Event* Duplicate() const override;
  // Copies the destination and all three options.
  Object* Clone(Object* target) const override;
  // EntityEvent's part, the destination, OptionA, OptionB. OptionC is run-time only.
  bool Serialize(Serializer& serializer) override;

  zovMatrix44 Destination = zovMatrix44::Identity();
  bool OptionA = false;
  bool OptionB = false;
  bool OptionC = false;
};

class SetGlobalMatrixEvent : public EntityEvent {
  GLS_CLASS(SetGlobalMatrixEvent)

  SetGlobalMatrixEvent() = default;
  SetGlobalMatrixEvent(const SetGlobalMatrixEvent&) = default;
  SetGlobalMatrixEvent& operator=(const SetGlobalMatrixEvent&) = default;

  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;
  bool Serialize(Serializer& serializer) override;

  zovMatrix44 Matrix = zovMatrix44::Identity();
};

class AddEntityEvent : public Event {
  GLS_CLASS(AddEntityEvent)
  GLS_POOLED_EVENT(AddEntityEvent)

  AddEntityEvent() = default;
  AddEntityEvent(const AddEntityEvent&) = default;
  AddEntityEvent& operator=(const AddEntityEvent&) = default;

  static AddEntityEvent* Create() { return Spawn(); }
  Event* Duplicate() const override;
  // Sender and target only: a copy names no entity.
  Object* Clone(Object* target) const override;

  Entity* entity = nullptr;
};

class RemoveEntityEvent : public Event {
  GLS_CLASS(RemoveEntityEvent)
  GLS_POOLED_EVENT(RemoveEntityEvent)

  RemoveEntityEvent() = default;
  RemoveEntityEvent(const RemoveEntityEvent&) = default;
  RemoveEntityEvent& operator=(const RemoveEntityEvent&) = default;

  static RemoveEntityEvent* Create() { return Spawn(); }
  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;

  Entity* entity = nullptr;
};
