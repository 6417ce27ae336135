#include "engine/managed/ArrowPingEvent.h"

#include <new>

#include "engine/managed/CloneScope.h"
#include "engine/reflection/ClassManager.h"
#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(ArrowPingEvent, Object, .flags = ClassFlag::Event)

Object* ArrowPingEvent::Clone(Object* target) const {
  void* memory = target;
  if (!memory) memory = ClassDetail::AllocateObject(sizeof(ArrowPingEvent), alignof(ArrowPingEvent));
  if (!memory) return nullptr;
  if (target) target->~Object();
  auto* copy = ::new (memory) ArrowPingEvent();
  CloneContext::RecordClone(this, copy);
  return copy;
}

ClassDescriptor* ArrowPingEvent::Register() {
  ClassManager* manager = ClassManager::GetInstance();
  return manager ? manager->RegisterClass(&s_descriptor) : nullptr;
}
