#include "engine/logic/events/EntityEvent.h"

#include <atomic>
#include <cstddef>

#include "engine/logic/LogicStream.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"

namespace {

constexpr uint32_t kEntityEventFlags = 0x1;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kEntityEventProperties[] = {
    MakeProperty(kEntityEventFlags, "Entity", StringId("Entity"), TypeCode::Kind(ValueKind::Handle),
                 offsetof(EntityEvent, EntityHandle)),
};
PropertyRecord kRequestProperties[] = {
    MakeProperty(kEntityEventFlags, "RequestType", StringId("EntityRequestEvent::RequestType"), TypeCode::Kind(ValueKind::Enum),
                 offsetof(EntityRequestEvent, Type)),
    MakeProperty(kEntityEventFlags, "Response", StringId("EntityRequestEvent::Response"), TypeCode::Kind(ValueKind::Enum),
                 offsetof(EntityRequestEvent, Answer)),
};
PropertyRecord kTeleportProperties[] = {
    MakeProperty(kEntityEventFlags, "Destination", 0, TypeCode::Kind(ValueKind::Matrix44),
                 offsetof(TeleportEntityEvent, Destination)),
    MakeProperty(kEntityEventFlags, "OptionA", 0, TypeCode::Kind(ValueKind::Bool), offsetof(TeleportEntityEvent, OptionA)),
    MakeProperty(kEntityEventFlags, "OptionB", 0, TypeCode::Kind(ValueKind::Bool), offsetof(TeleportEntityEvent, OptionB)),
};
PropertyRecord kSetMatrixProperties[] = {
    MakeProperty(kEntityEventFlags, "Matrix", 0, TypeCode::Kind(ValueKind::Matrix44), offsetof(SetGlobalMatrixEvent, Matrix)),
};
#pragma GCC diagnostic pop

constexpr EnumEntry kRequestTypeEntries[] = {
    MakeEnumEntry("CanUse", EntityRequestEvent::CanUse), MakeEnumEntry("Use", EntityRequestEvent::Use),
    MakeEnumEntry("Update", EntityRequestEvent::Update), MakeEnumEntry("Drop", EntityRequestEvent::Drop),
    MakeEnumEntry("Retreat", EntityRequestEvent::Retreat), MakeEnumEntry("Cut", EntityRequestEvent::Cut),
};
constexpr EnumEntry kResponseEntries[] = {
    MakeEnumEntry("Unhandled", EntityRequestEvent::Unhandled),
    MakeEnumEntry("Accepted", EntityRequestEvent::Accepted),
    MakeEnumEntry("AcceptedWait", EntityRequestEvent::AcceptedWait),
    MakeEnumEntry("Rejected", EntityRequestEvent::Rejected),
};
constexpr EnumDescriptor kRequestEnums[] = {
    MakeEnum("EntityRequestEvent::RequestType", kRequestTypeEntries),
    MakeEnum("EntityRequestEvent::Response", kResponseEntries),
};
static_assert(kRequestEnums[0].id == 0x2ea3d419u);
static_assert(kRequestEnums[1].id == 0xf178b851u);

template <typename T>
T* CloneTarget(Object* target) {
  return target ? dynamic_cast<T*>(target) : Tolm::New<T>(nullptr);
}

bool TransferMatrix(Serializer& s, const char* name, zovMatrix44& m) {
  if (!s.stream) return false;
  zovMatrix44 value = m;
  s.stream->BeginName(name);
  const bool ok = s.stream->zovMatrix44(&value.row[0].x);
  s.stream->EndName(name);
  if (!ok || s.StreamFailed()) return false;
  m = value;
  return true;
}

std::atomic<EntityEvent::ReceiverLookup> g_receiverLookup{nullptr};

}  // namespace

GLS_REGISTER_CLASS(EntityEvent, Event, .properties = PropertyTable(kEntityEventProperties))
GLS_REGISTER_CLASS(EntityRequestEvent, EntityEvent, .properties = PropertyTable(kRequestProperties),
                   .enums = kRequestEnums, .enumCount = 2)
GLS_REGISTER_CLASS(TeleportEntityEvent, EntityEvent, .properties = PropertyTable(kTeleportProperties))
GLS_REGISTER_CLASS(SetGlobalMatrixEvent, EntityEvent, .properties = PropertyTable(kSetMatrixProperties))
GLS_REGISTER_CLASS(AddEntityEvent, Event)
GLS_REGISTER_CLASS(RemoveEntityEvent, Event)

static_assert(EntityEvent::kClassId == 0x691a6344u);
static_assert(EntityRequestEvent::kClassId == 0x411df9a7u);
static_assert(TeleportEntityEvent::kClassId == 0xe8929549u);
static_assert(SetGlobalMatrixEvent::kClassId == 0x21da4a52u);
static_assert(AddEntityEvent::kClassId == 0xEA8E5A57u);
static_assert(RemoveEntityEvent::kClassId == 0xD8D8ABBBu);

// ---- EntityEvent ----

Event* EntityEvent::Duplicate() const { return Tolm::New<EntityEvent>(nullptr, *this); }

Object* EntityEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<EntityEvent>(target);
  if (!copy) return nullptr;
  Event::Clone(copy);
  CloneContext::CopyWeakRef(copy->EntityHandle, EntityHandle);
  return copy;
}

bool EntityEvent::Serialize(Serializer& s) {
  if (!Event::Serialize(s)) return false;
  return !LogicStream::MoreFields(s) || LogicStream::ObjectId(s, "Entity", EntityHandle);
}

void EntityEvent::SetEntity(HandleObject* entity) {
  if (entity) {
    EntityHandle.FromObject(entity);
  } else {
    EntityHandle = Handle();
  }
}

void EntityEvent::CopyTo(EntityEvent& target) const {
  target.Sender = Sender;
  target.Target = Target;
  target.EntityHandle = EntityHandle;
}

void EntityEvent::SetReceiverLookup(ReceiverLookup lookup) { g_receiverLookup.store(lookup); }

EventListener* EntityEvent::ResolveReceiver(HandleObject* object) const {
  if (!object) return nullptr;
  ReceiverLookup lookup = g_receiverLookup.load();
  return lookup ? lookup(object) : nullptr;
}

// ---- EntityRequestEvent ----

Event* EntityRequestEvent::Duplicate() const { return Tolm::New<EntityRequestEvent>(nullptr, *this); }

Object* EntityRequestEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<EntityRequestEvent>(target);
  if (!copy) return nullptr;
  EntityEvent::Clone(copy);
  copy->Type = Type;
  copy->Answer = Answer;
  return copy;
}

bool EntityRequestEvent::Serialize(Serializer& s) {
  if (!EntityEvent::Serialize(s)) return false;
  if (!LogicStream::MoreFields(s)) return true;
  return LogicStream::Enum(s, "RequestType", Type, kRequestTypeCount) &&
         LogicStream::Enum(s, "Response", Answer, kResponseCount);
}

// ---- TeleportEntityEvent ----

Event* TeleportEntityEvent::Duplicate() const { return Tolm::New<TeleportEntityEvent>(nullptr, *this); }

Object* TeleportEntityEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<TeleportEntityEvent>(target);
  if (!copy) return nullptr;
  EntityEvent::Clone(copy);
  copy->Destination = Destination;
  copy->OptionA = OptionA;
  copy->OptionB = OptionB;
  copy->OptionC = OptionC;
  return copy;
}

bool TeleportEntityEvent::Serialize(Serializer& s) {
  if (!EntityEvent::Serialize(s)) return false;
  if (!LogicStream::MoreFields(s)) return true;
  return TransferMatrix(s, "Destination", Destination) && LogicStream::Bool(s, "OptionA", OptionA) &&
         LogicStream::Bool(s, "OptionB", OptionB);
}

// ---- SetGlobalMatrixEvent ----

Event* SetGlobalMatrixEvent::Duplicate() const { return Tolm::New<SetGlobalMatrixEvent>(nullptr, *this); }

Object* SetGlobalMatrixEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<SetGlobalMatrixEvent>(target);
  if (!copy) return nullptr;
  EntityEvent::Clone(copy);
  copy->Matrix = Matrix;
  return copy;
}

bool SetGlobalMatrixEvent::Serialize(Serializer& s) {
  if (!EntityEvent::Serialize(s)) return false;
  if (!LogicStream::MoreFields(s)) return true;
  return TransferMatrix(s, "Matrix", Matrix);
}

// ---- World membership ----

Event* AddEntityEvent::Duplicate() const { return Tolm::New<AddEntityEvent>(nullptr, *this); }

Object* AddEntityEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<AddEntityEvent>(target);
  if (!copy) return nullptr;
  Event::Clone(copy);
  copy->entity = nullptr;
  return copy;
}

Event* RemoveEntityEvent::Duplicate() const { return Tolm::New<RemoveEntityEvent>(nullptr, *this); }

Object* RemoveEntityEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<RemoveEntityEvent>(target);
  if (!copy) return nullptr;
  Event::Clone(copy);
  copy->entity = nullptr;
  return copy;
}
