#include "engine/world/VisibilityEvent.h"

#include <cstddef>

#include "engine/logic/events/ActivateEvent.h"
#include "engine/logic/LogicStream.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/World.h"
#include "runtime/tolm/memory/Memory.h"

namespace {
const EnumEntry kStateEntries[] = {MakeEnumEntry("Show", 0), MakeEnumEntry("Hide", 1), MakeEnumEntry("Switch", 2)};
const EnumDescriptor kVisibilityEnums[] = {MakeEnum("VisibilityEvent::VisibilityState", kStateEntries)};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kVisibilityProperties[] = {
    PropertyRecord{0x1, 0x406089A4u, StringId("VisibilityEvent::VisibilityState"), TypeCode::Kind(ValueKind::Enum), LayoutWord::Make(offsetof(VisibilityEvent, Action)), nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(VisibilityEvent, Event, .flags = ClassFlag::Event, .properties = PropertyTable(kVisibilityProperties),
                   .enums = kVisibilityEnums, .enumCount = 1)
GLS_REGISTER_CLASS(VisibilityEventSeed, SenderOverrideBroadcastingEventSeed)
GLS_REGISTER_CLASS(ViewSurfaceCreatedEvent, Object)
GLS_REGISTER_CLASS(ViewSurfaceRemovedEvent, Object)

static_assert(VisibilityEvent::kClassId == 0xB300B671u);
static_assert(VisibilityEventSeed::kClassId == 0xA48DEB55u);
static_assert(ViewSurfaceCreatedEvent::kClassId == 0x664EDC5Du);
static_assert(ViewSurfaceRemovedEvent::kClassId == 0xEF0E309Du);

bool VisibilityEvent::SerializeProperties(BufferedReader& reader) {
  Handle sender, target;
  uint32_t action = 0;
  if (!BufferedReader::ReadWeakHandle(reader, sender) || !BufferedReader::ReadWeakHandle(reader, target) ||
      !reader.ReadU32(action) || action >= kStateCount)
    return false;
  Sender = sender;
  Target = target;
  Action = static_cast<VisibilityState>(action);
  return true;
}

Object* VisibilityEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<VisibilityEvent*>(target) : Tolm::New<VisibilityEvent>(nullptr);
  if (!copy) return nullptr;
  Event::Clone(copy);
  copy->Action = Action;
  return copy;
}

Event* VisibilityEvent::Duplicate() const { return Tolm::New<VisibilityEvent>(nullptr, *this); }

EventListener* VisibilityEvent::ResolveReceiver(HandleObject* object) const {
  auto* entity = dynamic_cast<Entity*>(object);
  World* world = entity ? entity->GetWorld() : nullptr;
  return world ? world->GetActivationEventListener() : nullptr;
}

Event* VisibilityEventSeed::CreateEvent() {
  LogicStream::Destroy(EventTemplate);
  EventTemplate = Tolm::New<VisibilityEvent>(nullptr);
  return EventTemplate;
}

Channel* VisibilityEventSeed::GetBroadcastSource(ManagedObject* world) {
  auto* owner = dynamic_cast<World*>(world);
  ActivationEventListener* listener = owner ? owner->GetActivationEventListener() : nullptr;
  return listener ? &listener->GetChannel() : nullptr;
}

Object* ViewSurfaceCreatedEvent::Clone(Object* target) const {
  return target ? dynamic_cast<ViewSurfaceCreatedEvent*>(target) : Tolm::New<ViewSurfaceCreatedEvent>(nullptr);
}

Object* ViewSurfaceRemovedEvent::Clone(Object* target) const {
  return target ? dynamic_cast<ViewSurfaceRemovedEvent*>(target) : Tolm::New<ViewSurfaceRemovedEvent>(nullptr);
}
