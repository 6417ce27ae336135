#include "engine/world/flow/ChangeWorldConsequence.h"

#include "engine/managed/ClassRegistration.h"
#include "engine/world/flow/EngineModeHolder.h"
#include "runtime/tolm/memory/Memory.h"

GLS_REGISTER_CLASS(Consequence, ManagedObject)
GLS_REGISTER_CLASS(ChangeWorldConsequence, Consequence)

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
