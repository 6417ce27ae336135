#include "engine/world/flow/ChangeWorldConsequence.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/StringId.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/flow/EngineModeHolder.h"
#include "runtime/tolm/memory/Memory.h"

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kChangeWorldProperties[] = {
    MakeProperty(0x1, "TargetWorld", StringId("World"), TypeCode::Kind(ValueKind::Handle),
                 offsetof(ChangeWorldConsequence, TargetWorld)),
    MakeProperty(0x1, "Portal", StringId("WorldTransitionPortal"), TypeCode::Kind(ValueKind::Handle),
                 offsetof(ChangeWorldConsequence, Portal)),
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(Consequence, ManagedObject)
GLS_REGISTER_CLASS(ChangeWorldConsequence, Consequence, .properties = PropertyTable(kChangeWorldProperties))

static_assert(ChangeWorldConsequence::kClassId == 0x72B1E74Du && StringId("TargetWorld") == 0xED17D73Au &&
              StringId("Portal") == 0x0C0296C6u);

bool ChangeWorldConsequence::SerializeProperties(BufferedReader& reader) {
  uint8_t status = 0;
  if (!reader.ReadByte(status)) return false;
  Scene* scene = nullptr;
  if (status == 1 || status == 2) {
    uint32_t id = 0;
    if (!reader.ReadU32(id)) return false;
    ObjectManager* objects = ObjectManager::GetInstance();
    scene = id && objects ? static_cast<Scene*>(objects->FindObject(id)) : nullptr;
  } else if (status != 3) {
    return false;
  }
  m_scene = scene;
  return BufferedReader::ReadWeakHandle(reader, TargetWorld) && BufferedReader::ReadWeakHandle(reader, Portal);
}

Object* ChangeWorldConsequence::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<ChangeWorldConsequence*>(target) : Tolm::New<ChangeWorldConsequence>(nullptr);
  if (!copy || copy == this) return copy;
  copy->m_scene = m_scene;
  copy->TargetWorld = TargetWorld;
  copy->Portal = Portal;
  return copy;
}

void ChangeWorldConsequence::Execute() {
  if (!TargetWorld.IsSet()) return;
  if (EngineModeHolder* holder = EngineModeHolder::GetInstance()) holder->RequestWorldChange(TargetWorld, Portal);
}
