#pragma once
// Records of world changes: a world created, deleted, re-initialised or changed, an entity added to
// or removed from a world, a division loading, loaded, unloading or unloaded, and an entity's
// division association changing. Plain data that listeners receive through the event system;
// the world's own code does not send them.
//
// Stored forms: a pointer field is an object pointer (status byte, then id), an entity handle a
// u32 id, the flag one byte. Clones record their pointer fields in the clone scope so that they
// name the copies of objects cloned in the same scope.
#include <cstdint>

#include "engine/reflection/ClassDescriptor.h"
#include "system/handles/Handle.h"

class BufferedReader;
class Entity;
class World;
class WorldDivision;

// One pointer field.
#define GLS_WORLD_POINTER_RECORD(Name, Field, Type)                 \
  class Name : public Object {                                      \
    GLS_CLASS(Name)                                                 \
    Name() = default;                                               \
    bool SerializeProperties(BufferedReader& reader) override;      \
    Object* Clone(Object* target) const override;                   \
    Type* Field = nullptr;                                          \
  };

GLS_WORLD_POINTER_RECORD(WorldCreatedEvent, Sender, World)
GLS_WORLD_POINTER_RECORD(WorldDeletedEvent, Sender, World)
GLS_WORLD_POINTER_RECORD(WorldReInitEvent, Sender, World)
GLS_WORLD_POINTER_RECORD(WorldChangedEvent, Sender, World)
GLS_WORLD_POINTER_RECORD(WorldDivisionLoadedEvent, Division, WorldDivision)
GLS_WORLD_POINTER_RECORD(WorldDivisionUnloadingEvent, Division, WorldDivision)
GLS_WORLD_POINTER_RECORD(WorldDivisionUnloadedEvent, Division, WorldDivision)

// A world pointer and an entity handle.
#define GLS_WORLD_ENTITY_RECORD(Name)                               \
  class Name : public Object {                                      \
    GLS_CLASS(Name)                                                 \
    Name() = default;                                               \
    bool SerializeProperties(BufferedReader& reader) override;      \
    Object* Clone(Object* target) const override;                   \
    World* WorldObject = nullptr;                                   \
    Handle EntityHandle;                                            \
  };

GLS_WORLD_ENTITY_RECORD(WorldEntityAddedEvent)
GLS_WORLD_ENTITY_RECORD(WorldEntityRemovedEvent)
GLS_WORLD_ENTITY_RECORD(WorldTemporaryEntityRemovedEvent)

#undef GLS_WORLD_POINTER_RECORD
#undef GLS_WORLD_ENTITY_RECORD

class WorldDivisionLoadingEvent : public Object {
  GLS_CLASS(WorldDivisionLoadingEvent)
  WorldDivisionLoadingEvent() = default;
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  World* WorldObject = nullptr;
  WorldDivision* Sender = nullptr;
};

class EntityAssociatedDivisionChangedEvent : public Object {
  GLS_CLASS(EntityAssociatedDivisionChangedEvent)
  EntityAssociatedDivisionChangedEvent() = default;
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  Entity* EntityObject = nullptr;
  WorldDivision* AssociatedDivision = nullptr;
  bool IsAdding = false;  // true when the entity joins the division
};
