#include "engine/world/flow/ResetEngineClip.h"

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/reflection/ClassManager.h"
#include "engine/reflection/StringId.h"
#include "engine/world/flow/EngineModeHolder.h"

GLS_REGISTER_CLASS(ResetEngineClip, Clip)

Clip::ClipState ResetEngineClip::UpdateState() {
  if (GetState() != PLAYING) return GetState();
  if (EngineModeHolder* holder = EngineModeHolder::GetInstance()) holder->PostEvent(FlowEvent_ReturnToMenu);
  SetState(RESOLVED);
  return GetState();
}

bool ResetEngineClip::AcceptsActor(const ManagedObject* actor) const {
  if (!actor) return false;
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* logicActor = classes ? classes->FindClass(StringId("LogicActor")) : nullptr;
  const ClassDescriptor* own = actor->GetClassInfo();
  return logicActor && own && own->IsKindOf(logicActor);
}

Object* ResetEngineClip::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<ResetEngineClip*>(target)
                      : static_cast<ResetEngineClip*>(ObjectFactory::Create<ResetEngineClip>(0, nullptr));
  if (!copy) return nullptr;
  Clip::Clone(copy);
  return copy;
}
