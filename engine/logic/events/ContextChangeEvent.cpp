#include "engine/logic/events/ContextChangeEvent.h"

#include "engine/logic/LogicStream.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/reflection/ClassManager.h"

GLS_REGISTER_CLASS(ContextChangeEvent, EntityEvent)
GLS_REGISTER_CLASS(PresentationEvent, EntityEvent)
GLS_REGISTER_CLASS(ActorContextData, Object, .flags = ClassFlag::Abstract)

static_assert(ContextChangeEvent::kClassId == 0xf1d71469u);
static_assert(PresentationEvent::kClassId == 0x8f4ec70du);
static_assert(ActorContextData::kClassId == 0xe00ae315u);

Event* ContextChangeEvent::Duplicate() const { return Tolm::New<ContextChangeEvent>(nullptr, *this); }

Object* ContextChangeEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<ContextChangeEvent*>(target) : Tolm::New<ContextChangeEvent>(nullptr);
  if (!copy) return nullptr;
  EntityEvent::Clone(copy);
  CloneContext::CopyWeakRef(copy->Actor, Actor);
  copy->ContextTrack = ContextTrack;
  copy->NewContext = NewContext;
  copy->PrevContext = PrevContext;
  return copy;
}

bool ContextChangeEvent::Serialize(Serializer& s) {
  if (!EntityEvent::Serialize(s)) return false;
  if (!LogicStream::MoreFields(s)) return true;
  return LogicStream::ObjectId(s, "Actor", Actor) &&
         LogicStream::Enum(s, "ContextTrack", ContextTrack, AITrack_MAX_SIZE + 1) &&
         LogicStream::Enum(s, "NewContext", NewContext, ContextID_MAX_SIZE + 1) &&
         LogicStream::Enum(s, "PrevContext", PrevContext, ContextID_MAX_SIZE + 1);
}

bool PresentationEvent::Register(ClassManager& classes) {
  if (!classes.RegisterClass(&s_descriptor) || !classes.FindClass(kClassId)) return false;
  classes.RegisterClassAlias(kClassId, kAliasId);
  return true;
}

Event* PresentationEvent::Duplicate() const { return Tolm::New<PresentationEvent>(nullptr, *this); }

Object* PresentationEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<PresentationEvent*>(target) : Tolm::New<PresentationEvent>(nullptr);
  if (!copy) return nullptr;
  EntityEvent::Clone(copy);
  copy->NewState = NewState;
  CloneContext::CopyWeakRef(copy->Actor, Actor);
  copy->Direction = Direction;
  return copy;
}

bool PresentationEvent::Serialize(Serializer& s) {
  if (!EntityEvent::Serialize(s)) return false;
  if (!LogicStream::MoreFields(s)) return true;
  return LogicStream::Enum(s, "NewState", NewState, ActorStateCount) && LogicStream::ObjectId(s, "Actor", Actor) &&
         LogicStream::Enum(s, "Direction", Direction, DirectionCount);
}

bool ActorContextData::Serialize(Serializer& s) { return LogicStream::U32(s, "Value", Value); }

Object* ActorContextData::Clone(Object* target) const {
  auto* copy = dynamic_cast<ActorContextData*>(target);
  if (!copy) return nullptr;
  CloneContext::RecordClone(this, copy);
  copy->Value = Value;
  return copy;
}
