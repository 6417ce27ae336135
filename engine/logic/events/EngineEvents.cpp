#include "engine/logic/events/EngineEvents.h"

#include <cstddef>

#include "engine/logic/EventQueue.h"
#include "engine/managed/ClassRegistration.h"

namespace {

constexpr uint32_t kFlags = 0x1;
constexpr uint32_t kEventTypeEnumId = StringId("EngineContextEvent::EventType");

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kContextProperties[] = {
    MakeProperty(kFlags, "EventType", kEventTypeEnumId, TypeCode::Kind(ValueKind::Enum),
                 offsetof(EngineContextEvent, Type)),
    MakeProperty(kFlags, "World", StringId("World"), TypeCode::Kind(ValueKind::Handle),
                 offsetof(EngineContextEvent, WorldRef)),
};
PropertyRecord kLoadWorldProperties[] = {
    PropertyRecord{kFlags, EngineLoadWorldEvent::kWorldToLoadId, 0, TypeCode::Kind(ValueKind::Handle),
                   LayoutWord::Make(offsetof(EngineLoadWorldEvent, WorldToLoad)), nullptr, nullptr, 0},
    MakeProperty(kFlags, "TransitionPortal", StringId("WorldTransitionPortal"), TypeCode::Kind(ValueKind::Handle),
                 offsetof(EngineLoadWorldEvent, TransitionPortal)),
};
#pragma GCC diagnostic pop

constexpr EnumEntry kEventTypeEntries[] = {
    MakeEnumEntry("AddWorld", EngineContextEvent::AddWorld),
    MakeEnumEntry("RemoveWorld", EngineContextEvent::RemoveWorld),
    MakeEnumEntry("SetGameWorld", EngineContextEvent::SetGameWorld),
    MakeEnumEntry("ChangeWorld", EngineContextEvent::ChangeWorld),
    MakeEnumEntry("LoadWorld", EngineContextEvent::LoadWorld),
    MakeEnumEntry("ActivateInternalWorld", EngineContextEvent::ActivateInternalWorld),
    MakeEnumEntry("DeactivateInternalWorld", EngineContextEvent::DeactivateInternalWorld),
};
constexpr EnumDescriptor kContextEnums[] = {MakeEnum("EngineContextEvent::EventType", kEventTypeEntries)};
static_assert(kContextEnums[0].id == kEventTypeEnumId);

// The copy of a clone: a given target must be of the class, otherwise none is made.
template <typename T>
T* CloneTarget(Object* target) {
  return target ? dynamic_cast<T*>(target) : Tolm::New<T>(nullptr);
}

}  // namespace

GLS_REGISTER_CLASS(EngineContextEvent, Event, .properties = PropertyTable(kContextProperties), .enums = kContextEnums,
                   .enumCount = 1)
GLS_REGISTER_CLASS(EngineEvent, Event)
GLS_REGISTER_CLASS(EngineLoadWorldEvent, EngineEvent, .properties = PropertyTable(kLoadWorldProperties))
GLS_REGISTER_CLASS(EngineLoadWorldEventListener, EventListener)

static_assert(EngineContextEvent::kClassId == 0xa201e9d6u);
static_assert(EngineEvent::kClassId == 0x4bed1c90u);
static_assert(EngineLoadWorldEvent::kClassId == 0x56f6a62du);
static_assert(EngineLoadWorldEventListener::kClassId == 0x5e7a07c8u);

Event* EngineContextEvent::Duplicate() const { return Tolm::New<EngineContextEvent>(nullptr, *this); }

Object* EngineContextEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<EngineContextEvent>(target);
  if (!copy) return nullptr;
  Event::Clone(copy);
  copy->Type = Type;
  copy->WorldRef = WorldRef;
  return copy;
}

Event* EngineEvent::Duplicate() const { return Tolm::New<EngineEvent>(nullptr, *this); }

Object* EngineEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<EngineEvent>(target);
  if (!copy) return nullptr;
  Event::Clone(copy);
  return copy;
}

Event* EngineLoadWorldEvent::Duplicate() const { return Tolm::New<EngineLoadWorldEvent>(nullptr, *this); }

Object* EngineLoadWorldEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<EngineLoadWorldEvent>(target);
  if (!copy) return nullptr;
  EngineEvent::Clone(copy);
  copy->WorldToLoad = WorldToLoad;
  copy->TransitionPortal = TransitionPortal;
  return copy;
}

EngineLoadWorldEventListener::EngineLoadWorldEventListener() {
  m_functor.Bind(this, &EngineLoadWorldEventListener::OnLoadWorld);
}

EngineLoadWorldEventListener::EngineLoadWorldEventListener(Handler handler, void* object)
    : m_handler(handler), m_object(object) {
  m_functor.Bind(this, &EngineLoadWorldEventListener::OnLoadWorld);
  AddHandler(&m_functor);
  if (Channel* universe = GetUniverseChannel()) Subscribe(universe);
}

EngineLoadWorldEventListener::~EngineLoadWorldEventListener() { RemoveHandler(&m_functor); }

void EngineLoadWorldEventListener::OnLoadWorld(Event* event) {
  auto* load = static_cast<EngineLoadWorldEvent*>(event);
  if (!m_handler) return;
  SharedPtr world(load->WorldToLoad.GetRecord());
  ++m_handled;
  m_handler(m_object, world, load->TransitionPortal);
}

void PostEngineContextEvent(EngineContextEvent::EventType type, HandleObject* world, Channel* channel) {
  EventQueue* queue = EventQueue::GetInstance();
  if (!channel || !queue) return;
  EngineContextEvent event;
  event.Type = type;
  event.WorldRef.FromObject(world);
  queue->PostBroadcast(&event, channel);
}
