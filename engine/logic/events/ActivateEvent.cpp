#include "engine/logic/events/ActivateEvent.h"

#include "engine/logic/LogicStream.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"

GLS_REGISTER_CLASS(ActivateEvent, Event)
GLS_REGISTER_CLASS(ActivateEventSeed, SenderOverrideBroadcastingEventSeed)
GLS_REGISTER_CLASS(ActivationEventListener, EventListener)

static_assert(ActivateEvent::kClassId == 0xb0011c8au);
static_assert(ActivateEventSeed::kClassId == 0xa117c2beu);

namespace {
ActivateEvent::ChannelLookup g_channelLookup = nullptr;
ActivationEventListener::Activation g_activation = nullptr;
}  // namespace

Event* ActivateEvent::Duplicate() const { return Tolm::New<ActivateEvent>(nullptr, *this); }

Object* ActivateEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<ActivateEvent*>(target) : Tolm::New<ActivateEvent>(nullptr);
  if (!copy) return nullptr;
  Event::Clone(copy);
  CloneContext::CopyWeakRef(copy->ActivateEntity, ActivateEntity);
  copy->Action = Action;
  return copy;
}

bool ActivateEvent::Serialize(Serializer& s) {
  if (!Event::Serialize(s)) return false;
  if (!LogicStream::MoreFields(s)) return true;
  return LogicStream::ObjectId(s, "ActivateEntity", ActivateEntity) &&
         LogicStream::Enum(s, "Action", Action, ActionCount);
}

void ActivateEvent::SetChannelLookup(ChannelLookup lookup) { g_channelLookup = lookup; }

Channel* ActivateEvent::GetActivationChannel(ManagedObject* world) {
  return world && g_channelLookup ? g_channelLookup(world) : nullptr;
}

void ActivateEvent::PostActivation(ManagedObject* world, uint32_t action, const Handle& entity) {
  if (!world || !entity.Get()) return;
  Channel* channel = GetActivationChannel(world);
  if (!channel) return;
  ActivateEvent* event = Spawn();
  if (!event) return;
  event->Action = action;
  event->ActivateEntity = entity;
  EventSystem::PostBroadcast(event, channel);
}

void ActivateEvent::PostActivationList(ManagedObject* world, uint32_t action, const Handle* entities,
                                       uint32_t count) {
  if (!entities) return;
  for (uint32_t i = 0; i < count; ++i) PostActivation(world, action, entities[i]);
}

Event* ActivateEventSeed::CreateEvent() {
  auto* event = Tolm::New<ActivateEvent>(nullptr);
  if (!event) return nullptr;
  LogicStream::Destroy(EventTemplate);
  EventTemplate = event;
  return event;
}

void ActivationEventListener::SetActivation(Activation activation) { g_activation = activation; }

ActivationEventListener::ActivationEventListener() : m_handler(this, &ActivationEventListener::OnActivate) {
  Subscribe(&m_channel);
  AddHandler(&m_handler);
}

ActivationEventListener::~ActivationEventListener() {
  RemoveHandler(&m_handler);
  Unsubscribe(&m_channel);
}

void ActivationEventListener::OnActivate(ActivateEvent* event) {
  auto* entity = EventSeedDetail::Present(event->ActivateEntity);
  if (entity && g_activation) g_activation(entity, event->Action);
}
