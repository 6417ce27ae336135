#include "engine/mission/Scene.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/serialization/LoadingService.h"
#include "engine/streams/BufferedReader.h"

namespace {

constexpr uint32_t kStartTriggerId = 0xFE1B9D2Au;  // class ids of the pointed-to classes
constexpr uint32_t kSceneActorId = 0x8C6A6132u;
constexpr uint32_t kConsequenceId = 0xA7C4C38Bu;
constexpr uint32_t kSceneOutputId = 0xC0A01091u;
constexpr uint32_t kMissionItemId = 0xEFBB8B74u;
constexpr uint32_t kSceneStateId = 0x591567F2u;

constexpr PropertyRecord SceneField(uint32_t id, uint32_t typeCode, uint32_t offset, uint32_t typeId = 0,
                               uint32_t flags = 0x1) {
  return PropertyRecord{flags, id, typeId, typeCode, LayoutWord::Make(offset), nullptr, nullptr, 0};
}
constexpr uint32_t Kind(ValueKind kind) { return TypeCode::Kind(kind); }
constexpr uint32_t PointerArray() { return TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr); }
constexpr uint32_t kSceneOwnedReference = 0x4000;

void SetDefault(void* instance, const void* value) {
  static_cast<SceneVariable*>(instance)->SetDefaultValue(*static_cast<const int32_t*>(value));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kSceneProperties[] = {
    SceneField(0xD5D636C1u, Kind(ValueKind::ObjectPtr), offsetof(Scene, startTrigger), kStartTriggerId),
    SceneField(0xD887F5D3u, PointerArray(), offsetof(Scene, actors), kSceneActorId),
    SceneField(0x9722B2ACu, PointerArray(), offsetof(Scene, consequences), kConsequenceId, 0x1 | kSceneOwnedReference),
    SceneField(0xC3C896C0u, PointerArray(), offsetof(Scene, outputs), kSceneOutputId),
    SceneField(0x0A3AFFB2u, PointerArray(), offsetof(Scene, variables), SceneVariable::kClassId),
    SceneField(0x4DCC102Bu, Kind(ValueKind::Object), offsetof(Scene, checkpoint), Checkpoint::kClassId),
    SceneField(0xDDF87FC7u, Kind(ValueKind::ObjectPtr), offsetof(Scene, jumpToCheckpoint), Checkpoint::kClassId),
    SceneField(0xAFFBB6F6u, Kind(ValueKind::Bool), offsetof(Scene, flag8)),
    SceneField(0x2846409Fu, Kind(ValueKind::Handle), offsetof(Scene, missionItem), kMissionItemId),
    SceneField(0x6B8CE530u, Kind(ValueKind::Enum), offsetof(Scene, state), kSceneStateId),
    SceneField(0x2BADCB1Bu, Kind(ValueKind::Enum), offsetof(Scene, requestedState), kSceneStateId),
    SceneField(0x872FF898u, Kind(ValueKind::ObjectPtr), offsetof(Scene, currentCheckpoint), Checkpoint::kClassId),
    SceneField(0x5FDACBA0u, Kind(ValueKind::Bool), offsetof(Scene, mission)),
    SceneField(0x8502AD47u, Kind(ValueKind::Bool), offsetof(Scene, flag14)),
    SceneField(0x447F0FF7u, Kind(ValueKind::Bool), offsetof(Scene, flag15)),
    SceneField(0x2FE23480u, Kind(ValueKind::Bool), offsetof(Scene, flag16)),
    SceneField(0xA2F18597u, Kind(ValueKind::Bool), offsetof(Scene, flag17)),
    SceneField(0x89BB73FDu, Kind(ValueKind::Bool), offsetof(Scene, flag18)),
};
PropertyRecord kVariableProperties[] = {
    SceneField(0x5611B5B5u, Kind(ValueKind::S32), offsetof(SceneVariable, currentValue)),
    PropertyRecord{0x1 | PropertyFlag::HasSetter, 0xDC53E7D5u, 0, Kind(ValueKind::S32),
                   LayoutWord::Make(offsetof(SceneVariable, defaultValue)), nullptr, &SetDefault, 0},
    SceneField(0x23A68EBEu, Kind(ValueKind::Bool), offsetof(SceneVariable, flag)),
};
#pragma GCC diagnostic pop

bool ReadSlots(void* object, BufferedReader& reader) {
  return reader.ReadByte(static_cast<ActiveSlots*>(object)->mask);
}

// u32 count, checked before anything is allocated: every element takes at least one byte.
bool SceneReadCount(BufferedReader& reader, uint32_t& count) {
  return reader.ReadU32(count) && count <= Scene::kMaxArrayCount && count <= EngineText::BytesLeft(reader);
}

}  // namespace

GLS_REGISTER_CLASS(Checkpoint, ManagedObject)
GLS_REGISTER_CLASS(SceneVariable, ManagedObject, .properties = PropertyTable(kVariableProperties))
GLS_REGISTER_CLASS(Scene, Component, .properties = PropertyTable(kSceneProperties))

static_assert(Scene::kClassId == 0x18B8C0DEu && SceneVariable::kClassId == 0x4CB85325u &&
              Checkpoint::kClassId == 0x405DF46Eu);

Object* Checkpoint::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<Checkpoint*>(target) : static_cast<Checkpoint*>(ClassDetail::CreateObject<Checkpoint>(0, nullptr));
  ManagedObject::Clone(copy);
  return copy;
}

Object* SceneVariable::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<SceneVariable*>(target)
                      : static_cast<SceneVariable*>(ClassDetail::CreateObject<SceneVariable>(0, nullptr));
  ManagedObject::Clone(copy);
  if (copy && copy != this) {
    copy->currentValue = currentValue;
    copy->defaultValue = defaultValue;
    copy->flag = flag;
  }
  return copy;
}

Scene::~Scene() {
  ReleaseReadObjects();
  // The embedded checkpoint may be registered under its saved id: it leaves the managers before
  // its memory goes.
  checkpoint.Finalize();
}

void Scene::ReleaseReadObjects() {
  // Queued links that would write into this scene's fields must not outlive them.
  LoadingService::ForgetTargetsIn(this, this + 1);
  for (auto* array : {&actors, &outputs, &variables})
    if (array->Data()) LoadingService::ForgetTargetsIn(array->Data(), array->Data() + array->Count());
  for (ManagedObject*& object : consequences) {
    ObjectPointerRead::Destroy(object);
    object = nullptr;
  }
  for (ManagedObject*& object : m_readInPlace) {
    ObjectPointerRead::Destroy(object);
    object = nullptr;
  }
  consequences.Reset();
  m_readInPlace.Reset();
  actors.Reset();
  outputs.Reset();
  variables.Reset();
  startTrigger = nullptr;
}

void Scene::Finalize() {
  if (IsFinalized()) return;
  for (ManagedObject* object : consequences)
    if (object) object->Finalize();
  for (ManagedObject* object : m_readInPlace)
    if (object) object->Finalize();
  checkpoint.Finalize();
  Component::Finalize();
}

bool Scene::SerializeProperties(BufferedReader& reader) {
  // The slot mask's outcome is not examined: a short stream fails at the next read.
  (void)BufferedReader::ReadObjectInPlace(&ReadSlots, &activeSlots, nullptr, reader);

  ReleaseReadObjects();
  const uint32_t ownId = GetObjectID();
  auto owner = [&](uint32_t index) {
    return ObjectPointerRead::LinkOwner{ownId, kClassId, kSceneProperties[index].id};
  };

  if (!ObjectPointerRead::ReadPointer(reader, kStartTriggerId, startTrigger, m_readInPlace, owner(0)))
    return false;

  // The four arrays; storage comes from the loading thread's pool when one is current.
  // A pointer by id is linked later into the element itself, never into a temporary.
  auto readPointers = [&](EngineArray<ManagedObject*>& array, uint32_t index, uint32_t classId) {
    uint32_t count = 0;
    if (!SceneReadCount(reader, count) || !EngineText::ResizeForLoad(array, count, nullptr)) return false;
    for (uint32_t i = 0; i < count; ++i)
      if (!ObjectPointerRead::ReadPointer(reader, classId, array[i], m_readInPlace, owner(index))) return false;
    return true;
  };
  if (!readPointers(actors, 1, kSceneActorId)) return false;
  {
    uint32_t count = 0;
    if (!SceneReadCount(reader, count) || !EngineText::ResizeForLoad(consequences, count, nullptr)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      Object* object = nullptr;
      const bool ok = ObjectPointerRead::ReadOwned(reader, kConsequenceId, object);
      consequences[i] = dynamic_cast<ManagedObject*>(object);
      if (object && !consequences[i]) ObjectPointerRead::Destroy(object);
      if (!ok || (object && !consequences[i])) return false;
    }
  }
  if (!readPointers(outputs, 3, kSceneOutputId)) return false;
  if (!readPointers(variables, 4, SceneVariable::kClassId)) return false;

  if (!BufferedReader::ReadManagedObjectWithFixup(reader, &checkpoint, &kSceneProperties[5])) return false;

  return reader.ReadBool(flag8) && reader.ReadBool(mission) && reader.ReadBool(flag16) && reader.ReadBool(flag17) &&
         reader.ReadBool(flag18);
}
