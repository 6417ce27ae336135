#include "engine/mission/SceneActor.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"

namespace {

const EnumEntry kClipTypeEntries[] = {
    MakeEnumEntry("Clip_UNDEFINED_TYPE", Clip_UNDEFINED_TYPE), MakeEnumEntry("Clip_Condition", Clip_Condition),
    MakeEnumEntry("Clip_Camera", Clip_Camera),       MakeEnumEntry("Clip_Sound", Clip_Sound),
    MakeEnumEntry("Clip_AI_and_Position", Clip_AI_and_Position), MakeEnumEntry("Clip_Acting", Clip_Acting),
    MakeEnumEntry("Clip_Events", Clip_Events),       MakeEnumEntry("Clip_Crowd", Clip_Crowd),
    MakeEnumEntry("Clip_FX", Clip_FX),               MakeEnumEntry("Clip_UI", Clip_UI),
    MakeEnumEntry("ClipType_Count", ClipType_Count),
};
const EnumDescriptor kSceneActorEnums[] = {MakeEnum("ClipType", kClipTypeEntries)};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kSceneActorProperties[] = {
    MakeProperty(0x1, "SupportedClipTypes", 0, TypeCode::Kind(ValueKind::U32), offsetof(SceneActor, SupportedClipTypes)),
};
#pragma GCC diagnostic pop

}  // namespace

GLS_REGISTER_CLASS(SceneActor, ManagedObject, .properties = PropertyTable(kSceneActorProperties), .enums = kSceneActorEnums,
                   .enumCount = 1)
GLS_REGISTER_CLASS(LogicActor, SceneActor)

static_assert(SceneActor::kClassId == 0x8C6A6132u && LogicActor::kClassId == 0xED2092ADu &&
              StringId("SupportedClipTypes") == 0xA5357C1Eu && LogicActor::kSupportedClipTypes == 0x1A1u);

Object* SceneActor::Clone(Object* target) const {
  SceneActor* copy = target ? dynamic_cast<SceneActor*>(target)
                            : static_cast<SceneActor*>(ClassDetail::CreateObject<SceneActor>(0, nullptr));
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  copy->SupportedClipTypes = SupportedClipTypes;
  CloneContext::CopyWeakRef(copy->SceneRef, SceneRef);
  CloneContext::CopyWeakRef(copy->CheckpointRef, CheckpointRef);
  return copy;
}

Object* LogicActor::Clone(Object* target) const {
  LogicActor* copy = target ? dynamic_cast<LogicActor*>(target)
                            : static_cast<LogicActor*>(ClassDetail::CreateObject<LogicActor>(0, nullptr));
  if (!copy || copy == this) return copy;
  return SceneActor::Clone(copy);
}
