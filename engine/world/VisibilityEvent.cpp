#include "engine/world/VisibilityEvent.h"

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
}  // namespace

GLS_REGISTER_CLASS(VisibilityEvent, Event, .flags = ClassFlag::Event, .enums = kVisibilityEnums, .enumCount = 1)
GLS_REGISTER_CLASS(ViewSurfaceCreatedEvent, Object)
GLS_REGISTER_CLASS(ViewSurfaceRemovedEvent, Object)

static_assert(VisibilityEvent::kClassId == 0xB300B671u);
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

Object* ViewSurfaceCreatedEvent::Clone(Object* target) const {
  return target ? dynamic_cast<ViewSurfaceCreatedEvent*>(target) : Tolm::New<ViewSurfaceCreatedEvent>(nullptr);
}

Object* ViewSurfaceRemovedEvent::Clone(Object* target) const {
  return target ? dynamic_cast<ViewSurfaceRemovedEvent*>(target) : Tolm::New<ViewSurfaceRemovedEvent>(nullptr);
}
