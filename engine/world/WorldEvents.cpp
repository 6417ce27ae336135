#include "engine/world/WorldEvents.h"

#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_CLASS(WorldCreatedEvent, Object)
GLS_REGISTER_CLASS(WorldDeletedEvent, Object)
GLS_REGISTER_CLASS(WorldReInitEvent, Object)
GLS_REGISTER_CLASS(WorldChangedEvent, Object)
GLS_REGISTER_CLASS(WorldDivisionLoadedEvent, Object)
GLS_REGISTER_CLASS(WorldDivisionUnloadingEvent, Object)
GLS_REGISTER_CLASS(WorldDivisionUnloadedEvent, Object)
GLS_REGISTER_CLASS(WorldEntityAddedEvent, Object)
GLS_REGISTER_CLASS(WorldEntityRemovedEvent, Object)
GLS_REGISTER_CLASS(WorldTemporaryEntityRemovedEvent, Object)
GLS_REGISTER_CLASS(WorldDivisionLoadingEvent, Object)
GLS_REGISTER_CLASS(EntityAssociatedDivisionChangedEvent, Object)

static_assert(WorldCreatedEvent::kClassId == 0x11A0E908u);
static_assert(WorldDeletedEvent::kClassId == 0x430CAB09u);
static_assert(WorldEntityAddedEvent::kClassId == 0x42C45806u);
static_assert(WorldEntityRemovedEvent::kClassId == 0xFBA3A986u);
static_assert(WorldTemporaryEntityRemovedEvent::kClassId == 0x928DE4CFu);
static_assert(WorldDivisionLoadingEvent::kClassId == 0xC1CF20D6u);
static_assert(WorldDivisionLoadedEvent::kClassId == 0x9E0552CDu);
static_assert(WorldDivisionUnloadingEvent::kClassId == 0x76F4035Du);
static_assert(WorldDivisionUnloadedEvent::kClassId == 0x187AE2B3u);
static_assert(WorldReInitEvent::kClassId == 0x692D865Bu);
static_assert(WorldChangedEvent::kClassId == 0x799F2C24u);
static_assert(EntityAssociatedDivisionChangedEvent::kClassId == 0x175896DDu);

namespace {

template <typename T>
bool ReadPointer(BufferedReader& reader, T*& field) {
  void* read = field;
  if (!BinaryReader::ReadObjectPointer(&read, reader, 0)) return false;
  field = static_cast<T*>(read);
  return true;
}

}  // namespace

#define GLS_DEFINE_POINTER_RECORD(Name, Field)                                          \
  bool Name::SerializeProperties(BufferedReader& reader) { return ReadPointer(reader, Field); } \
  Object* Name::Clone(Object* target) const {                                           \
    Name* copy = target ? dynamic_cast<Name*>(target) : static_cast<Name*>(ObjectFactory::Create<Name>(0, nullptr)); \
    if (!copy || copy == this) return copy;                                             \
    CloneContext::RecordClone(this, copy);                                              \
    copy->Field = Field;                                                                \
    if (Field) CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->Field), Field); \
    return copy;                                                                        \
  }

GLS_DEFINE_POINTER_RECORD(WorldCreatedEvent, Sender)
GLS_DEFINE_POINTER_RECORD(WorldDeletedEvent, Sender)
GLS_DEFINE_POINTER_RECORD(WorldReInitEvent, Sender)
GLS_DEFINE_POINTER_RECORD(WorldChangedEvent, Sender)
GLS_DEFINE_POINTER_RECORD(WorldDivisionLoadedEvent, Division)
GLS_DEFINE_POINTER_RECORD(WorldDivisionUnloadingEvent, Division)
GLS_DEFINE_POINTER_RECORD(WorldDivisionUnloadedEvent, Division)

#define GLS_DEFINE_ENTITY_RECORD(Name)                                                  \
  bool Name::SerializeProperties(BufferedReader& reader) {                              \
    return ReadPointer(reader, WorldObject) && BufferedReader::ReadWeakHandle(reader, EntityHandle); \
  }                                                                                     \
  Object* Name::Clone(Object* target) const {                                           \
    Name* copy = target ? dynamic_cast<Name*>(target) : static_cast<Name*>(ObjectFactory::Create<Name>(0, nullptr)); \
    if (!copy || copy == this) return copy;                                             \
    CloneContext::RecordClone(this, copy);                                              \
    copy->WorldObject = WorldObject;                                                    \
    if (WorldObject) CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->WorldObject), WorldObject); \
    CloneContext::CopyWeakRef(copy->EntityHandle, EntityHandle);                        \
    return copy;                                                                        \
  }

GLS_DEFINE_ENTITY_RECORD(WorldEntityAddedEvent)
GLS_DEFINE_ENTITY_RECORD(WorldEntityRemovedEvent)
GLS_DEFINE_ENTITY_RECORD(WorldTemporaryEntityRemovedEvent)

bool WorldDivisionLoadingEvent::SerializeProperties(BufferedReader& reader) {
  return ReadPointer(reader, WorldObject) && ReadPointer(reader, Sender);
}

Object* WorldDivisionLoadingEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<WorldDivisionLoadingEvent*>(target)
                      : static_cast<WorldDivisionLoadingEvent*>(ObjectFactory::Create<WorldDivisionLoadingEvent>(0, nullptr));
  if (!copy || copy == this) return copy;
  CloneContext::RecordClone(this, copy);
  copy->WorldObject = WorldObject;
  if (WorldObject) CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->WorldObject), WorldObject);
  copy->Sender = Sender;
  if (Sender) CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->Sender), Sender);
  return copy;
}

bool EntityAssociatedDivisionChangedEvent::SerializeProperties(BufferedReader& reader) {
  return ReadPointer(reader, EntityObject) && ReadPointer(reader, AssociatedDivision) && reader.ReadBool(IsAdding);
}

Object* EntityAssociatedDivisionChangedEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<EntityAssociatedDivisionChangedEvent*>(target)
                      : static_cast<EntityAssociatedDivisionChangedEvent*>(
                            ObjectFactory::Create<EntityAssociatedDivisionChangedEvent>(0, nullptr));
  if (!copy || copy == this) return copy;
  CloneContext::RecordClone(this, copy);
  copy->EntityObject = EntityObject;
  if (EntityObject) CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->EntityObject), EntityObject);
  copy->AssociatedDivision = AssociatedDivision;
  if (AssociatedDivision)
    CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->AssociatedDivision), AssociatedDivision);
  copy->IsAdding = IsAdding;
  return copy;
}
