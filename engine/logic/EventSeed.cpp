#include "engine/logic/EventSeed.h"

#include <cstddef>

#include "engine/logic/EventQueue.h"
#include "engine/logic/LogicStream.h"
#include "engine/logic/PooledEvent.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"

namespace {

constexpr uint32_t kEntityClassId = StringId("Entity");
constexpr uint32_t kEntityDescriptorClassId = StringId("EntityDescriptor");

SenderOverrideBroadcastingEventSeed::DescriptorResolver g_descriptorResolver = nullptr;

void EventSeedSerializeLinkData(Serializer& s, void* record) {
  (void)EventSeedLinkData::Serialize(s, *static_cast<EventSeedLinkData*>(record));
}

void SetTargetTypeProperty(void* instance, const void* value) {
  static_cast<SenderOverrideBroadcastingEventSeed*>(static_cast<Object*>(instance))
      ->SetTargetType(*static_cast<const uint32_t*>(value));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kLinkDataProperties[] = {
    MakeProperty(0x1, "LinkIndex", 0, TypeCode::Kind(ValueKind::S32), offsetof(EventSeedLinkData, LinkIndex)),
    MakeProperty(0x1, "Weight", 0, TypeCode::Kind(ValueKind::Float), offsetof(EventSeedLinkData, Weight)),
    MakeProperty(0x1, "LinkFlag", 0, TypeCode::Kind(ValueKind::Bool), offsetof(EventSeedLinkData, LinkFlag)),
};
PropertyRecord kSeedProperties[] = {
    MakeProperty(0x1, "Delay", 0, TypeCode::Kind(ValueKind::Float), offsetof(EventSeed, Delay)),
    MakeProperty(0x1, "SeedFlag", 0, TypeCode::Kind(ValueKind::Bool), offsetof(EventSeed, SeedFlag)),
};
PropertyRecord kBroadcastingProperties[] = {
    MakeProperty(0x1 | PropertyFlag::HasSetter, "TargetType", 0, TypeCode::Kind(ValueKind::U32),
                 offsetof(SenderOverrideBroadcastingEventSeed, TargetType), 0, nullptr, &SetTargetTypeProperty),
};
#pragma GCC diagnostic pop

// The stored mode bits of a record, as the mode of a broadcasting seed.
uint32_t ModeOfRecord(const EventRecord& record) {
  switch (record.GetTargetMode()) {
    case EventRecord::kModeObject: return SenderOverrideBroadcastingEventSeed::SendToTarget;
    case EventRecord::kModeActivator: return SenderOverrideBroadcastingEventSeed::SendToActivator;
    default: return SenderOverrideBroadcastingEventSeed::SendToSelf;
  }
}

// The weak handle of the object of the id when it is an Entity, else the null handle.
void EntityOfId(Handle& handle, uint32_t id) {
  ObjectManager* objects = ObjectManager::GetInstance();
  void* found = objects && id ? objects->FindObject(id) : nullptr;
  auto* object = found ? dynamic_cast<ManagedObject*>(static_cast<Object*>(found)) : nullptr;
  if (object && EventSeedDetail::IsEntity(object)) handle.FromObject(object);
  else handle.Reset();
}

SenderOverrideBroadcastingEventSeed::DescriptorFields g_descriptorFields = nullptr;

// The descriptor's own fields are the world layer's: without its routine the block is empty.
bool SerializeDescriptor(Serializer& s, Object* object) {
  return g_descriptorFields ? g_descriptorFields(s, object) : !s.StreamFailed();
}

}  // namespace

GLS_REGISTER_STRUCT(EventSeedLinkData, .properties = PropertyTable(kLinkDataProperties),
                    .structureSerialize = &EventSeedSerializeLinkData)
GLS_REGISTER_CLASS(EventSeed, Object, .flags = ClassFlag::Abstract, .properties = PropertyTable(kSeedProperties))
GLS_REGISTER_CLASS(SenderOverrideBroadcastingEventSeed, EventSeed, .flags = ClassFlag::Abstract,
                   .properties = PropertyTable(kBroadcastingProperties))
GLS_REGISTER_CLASS(TargetedEventSeed, EventSeed, .flags = ClassFlag::Abstract)

static_assert(EventSeedLinkData::kClassId == 0x6ce04d52u);
static_assert(EventSeed::kClassId == 0x3ae012b2u);
static_assert(SenderOverrideBroadcastingEventSeed::kClassId == 0x7519b348u);
static_assert(TargetedEventSeed::kClassId == 0x31e53393u);

namespace EventSeedDetail {

bool IsEntity(const Object* object) {
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* entity = classes ? classes->FindClass(kEntityClassId) : nullptr;
  const ClassDescriptor* own = object ? object->GetClassInfo() : nullptr;
  return LogicStream::IsKindOf(own, entity);
}

ManagedObject* Present(const Handle& handle) { return dynamic_cast<ManagedObject*>(handle.Get()); }

}  // namespace EventSeedDetail

bool EventSeedLinkData::Serialize(Serializer& s, EventSeedLinkData& r) {
  return LogicStream::S32(s, "LinkIndex", r.LinkIndex) && LogicStream::Float(s, "Weight", r.Weight) &&
         LogicStream::Bool(s, "LinkFlag", r.LinkFlag);
}

// ---- EventSeed ----

EventSeed::~EventSeed() {
  LogicStream::Destroy(EventTemplate);
  EventTemplate = nullptr;
  if (LinkData) Tolm::Delete(LinkData);
  LinkData = nullptr;
}

bool EventSeed::Serialize(Serializer& s) {
  return LogicStream::Owned(s, "EventTemplate", EventTemplate) && LogicStream::Float(s, "Delay", Delay) &&
         LogicStream::Bool(s, "SeedFlag", SeedFlag) && LogicStream::OwnedRecord(s, "LinkData", LinkData);
}

void EventSeed::CopyInto(EventSeed& copy) const {
  if (&copy == this) return;
  CloneContext::RecordClone(this, &copy);
  LogicStream::Destroy(copy.EventTemplate);
  copy.EventTemplate = EventTemplate ? static_cast<Event*>(EventTemplate->Clone(nullptr)) : nullptr;
  copy.Delay = Delay;
  copy.SeedFlag = SeedFlag;
  if (copy.LinkData) Tolm::Delete(copy.LinkData);
  copy.LinkData = LinkData ? Tolm::New<EventSeedLinkData>(nullptr, *LinkData) : nullptr;
}

void EventSeed::Finalize() {
  if (EventTemplate) EventTemplate->Finalize();
}

void EventSeed::InitializeFromRecord(const EventRecord& record) {
  const bool scope = CloneScope::Begin();
  LogicStream::Destroy(EventTemplate);
  EventTemplate = record.event ? static_cast<Event*>(record.event->Clone(nullptr)) : nullptr;
  if (scope) CloneScope::End();
  Delay = record.delay;
  SeedFlag = (record.flags & EventRecord::kSeedFlag) != 0;
  if (LinkData) Tolm::Delete(LinkData);
  LinkData = record.linkData ? Tolm::New<EventSeedLinkData>(nullptr, *record.linkData) : nullptr;
}

Event* EventSeed::SpawnEvent() const { return EventTemplate ? PooledEvents::SpawnEvent(EventTemplate) : nullptr; }

void EventSeed::SpawnAndBroadcast(ManagedObject* sender, ManagedObject* target, Channel* source,
                                  bool immediate) const {
  if (!EventTemplate || !source) return;
  Broadcast(sender, *this, SpawnEvent(), target, source, immediate);
}

void EventSeed::SpawnAndSendTo(ManagedObject* sender, ManagedObject* target) const {
  if (EventTemplate) SendTo(sender, *this, SpawnEvent(), target);
}

void EventSeed::SendTo(ManagedObject* sender, const EventSeed& seed, Event* event, ManagedObject* target) {
  if (!seed.EventTemplate || !event) return;
  event->Sender.FromObject(sender);
  if (!target) return;
  EventListener* receiver = EventSeedDetail::IsEntity(target) ? event->ResolveReceiver(target)
                                                              : dynamic_cast<EventListener*>(target);
  if (receiver) EventSystem::SendTo(receiver, event);
}

void EventSeed::Broadcast(ManagedObject* sender, const EventSeed& seed, Event* event, ManagedObject* target,
                          Channel* source, bool immediate) {
  if (!seed.EventTemplate || !event) return;
  if (sender) event->Sender.FromObject(sender);
  if (target) event->Target.FromObject(target);
  if (immediate) EventSystem::BroadcastNow(event, source);
  else if (seed.Delay > 0.0f) EventSystem::PostDelayedBroadcast(event, source, DelayToMilliseconds(seed.Delay));
  else EventSystem::PostBroadcast(event, source);
}

// ---- EventDesc::CreateSeed ----

EventSeed* EventDesc::CreateSeed() const {
  struct Pair {
    uint32_t eventClass, seedClass;
  };
  static constexpr Pair kSeeds[] = {
      {StringId("AIAnimationEvent"), StringId("AIAnimationEventSeed")},
      {StringId("ActivateEvent"), StringId("ActivateEventSeed")},
      {StringId("AnimTimingEvent"), StringId("AnimTimingEventSeed")},
      {StringId("AudioEvent"), StringId("AudioEventSeed")},
      {StringId("ContactEvent"), StringId("ContactEventSeed")},
      {StringId("DropObjectEvent"), StringId("DropObjectEventSeed")},
      {StringId("EngineLoadWorldEvent"), StringId("EngineLoadWorldEventSeed")},
      {StringId("FXEvent"), StringId("FXEventSeed")},
      {StringId("PulseTriggerEvent"), StringId("PulseTriggerEventSeed")},
      {StringId("SceneTriggerEnterEvent"), StringId("SceneTriggerEnterEventSeed")},
      {StringId("SceneTriggerExitEvent"), StringId("SceneTriggerExitEventSeed")},
      {StringId("SpeechEvent"), StringId("SpeechEventSeed")},
  };
  if (!event) return nullptr;
  const uint32_t eventClass = event->GetClassID();
  for (const Pair& pair : kSeeds) {
    if (pair.eventClass != eventClass) continue;
    auto* seed = dynamic_cast<EventSeed*>(LogicStream::CreateOfClass(pair.seedClass, EventSeed::GetStaticDescriptor()));
    if (!seed) return nullptr;
    EventSeedLinkData link;
    if (linkData) {
      link.LinkIndex = linkData->LinkID;
      link.Weight = linkData->Weight;
      link.LinkFlag = linkData->Flag != 0;
    }
    EventRecord record;
    record.event = event;
    record.linkData = linkData ? &link : nullptr;
    record.targetId = target;
    record.delay = delay;
    record.flags = flags;
    seed->InitializeFromRecord(record);
    return seed;
  }
  return nullptr;
}

// ---- SenderOverrideBroadcastingEventSeed ----

void SenderOverrideBroadcastingEventSeed::SetDescriptorResolver(DescriptorResolver resolver) {
  g_descriptorResolver = resolver;
}

void SenderOverrideBroadcastingEventSeed::SetDescriptorFields(DescriptorFields fields) { g_descriptorFields = fields; }

SenderOverrideBroadcastingEventSeed::~SenderOverrideBroadcastingEventSeed() {
  TargetEntity.Reset();
  TargetEntityList.Reset();
  LogicStream::Destroy(TargetDescriptor);
  TargetDescriptor = nullptr;
}

bool SenderOverrideBroadcastingEventSeed::Serialize(Serializer& s) {
  if (!EventSeed::Serialize(s)) return false;
  if (!LogicStream::MoreFields(s)) return true;
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* descriptorClass = classes ? classes->FindClass(kEntityDescriptorClassId) : nullptr;
  // A stream without an entity-descriptor class cannot hold one: 0 is the only class id it reads.
  if (!descriptorClass) descriptorClass = ManagedObject::GetStaticDescriptor();
  return LogicStream::U32(s, "TargetType", TargetType) && LogicStream::ObjectId(s, "TargetEntity", TargetEntity) &&
         LogicStream::ObjectId(s, "TargetEntityList", TargetEntityList) &&
         LogicStream::OwnedObject(s, "TargetDescriptor", TargetDescriptor, descriptorClass, &SerializeDescriptor);
}

void SenderOverrideBroadcastingEventSeed::CopyInto(EventSeed& copy) const {
  EventSeed::CopyInto(copy);
  auto* c = dynamic_cast<SenderOverrideBroadcastingEventSeed*>(&copy);
  if (!c || c == this) return;
  c->TargetType = TargetType;
  CloneContext::CopyWeakRef(c->TargetEntity, TargetEntity);
  CloneContext::CopyWeakRef(c->TargetEntityList, TargetEntityList);
  LogicStream::Destroy(c->TargetDescriptor);
  c->TargetDescriptor = TargetDescriptor ? TargetDescriptor->Clone(nullptr) : nullptr;
}

void SenderOverrideBroadcastingEventSeed::InitializeFromRecord(const EventRecord& record) {
  EventSeed::InitializeFromRecord(record);
  EntityOfId(TargetEntity, record.targetId);
  SetTargetType(ModeOfRecord(record));
}

void SenderOverrideBroadcastingEventSeed::SetTargetType(uint32_t mode) {
  if (mode == SendToTarget) {
    TargetEntityList.Reset();
  } else if (mode == SendToSelectionSet) {
    TargetEntity.Reset();
  } else {
    TargetEntity.Reset();
    TargetEntityList.Reset();
  }
  TargetType = mode;
}

void SenderOverrideBroadcastingEventSeed::Emit(ManagedObject* world, ManagedObject* sender,
                                               ManagedObject* activator) {
  if (!EventTemplate) return;
  ManagedObject* target = nullptr;
  switch (TargetType) {
    case SendToSelf: target = EventSeedDetail::IsEntity(sender) ? sender : nullptr; break;
    case SendToTarget: target = EventSeedDetail::Present(TargetEntity); break;
    case SendToActivator: target = EventSeedDetail::IsEntity(activator) ? activator : nullptr; break;
    case SendToSelectionSet: target = EventSeedDetail::Present(TargetEntityList); break;
    case SendToWorld: target = world; break;
    case SendToEntityDescriptor: {
      if (!g_descriptorResolver || !TargetDescriptor) return;
      std::vector<ManagedObject*> entities;
      g_descriptorResolver(TargetDescriptor, world, entities);
      Channel* source = entities.empty() ? nullptr : GetBroadcastSource(world);
      if (!source) return;
      for (ManagedObject* entity : entities)
        if (entity) Broadcast(sender, *this, SpawnEvent(), entity, source, false);
      return;
    }
    case SendToAll: {
      if (Event* all = GetEventForAll()) EventSystem::BroadcastNow(all, GetBroadcastSource(world));
      return;
    }
    default: return;
  }
  if (!target) return;
  Channel* source = GetBroadcastSource(world);
  if (!source) return;
  Broadcast(sender, *this, SpawnEvent(), target, source, false);
}

// ---- TargetedEventSeed ----

bool TargetedEventSeed::Serialize(Serializer& s) {
  if (!EventSeed::Serialize(s)) return false;
  return !LogicStream::MoreFields(s) || LogicStream::ObjectId(s, "TargetEntity", TargetEntity);
}

void TargetedEventSeed::CopyInto(EventSeed& copy) const {
  EventSeed::CopyInto(copy);
  auto* c = dynamic_cast<TargetedEventSeed*>(&copy);
  if (c && c != this) CloneContext::CopyWeakRef(c->TargetEntity, TargetEntity);
}

void TargetedEventSeed::InitializeFromRecord(const EventRecord& record) {
  EventSeed::InitializeFromRecord(record);
  EntityOfId(TargetEntity, record.targetId);
}

void TargetedEventSeed::Emit(ManagedObject* /*world*/, ManagedObject* sender, ManagedObject* /*activator*/) {
  if (!EventTemplate) return;
  ManagedObject* target = EventSeedDetail::Present(TargetEntity);
  if (target) SendTo(sender, *this, SpawnEvent(), target);
}
