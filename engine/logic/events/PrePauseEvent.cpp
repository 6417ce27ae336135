#include "engine/logic/events/PrePauseEvent.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/streams/BufferedReader.h"

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kPrePauseProperties[] = {
    MakeProperty(0x1, "Pause", 0, TypeCode::Kind(ValueKind::Bool), offsetof(PrePauseEvent, Pause)),
    MakeProperty(0x1, "PauseFlag2", 0, TypeCode::Kind(ValueKind::Bool), offsetof(PrePauseEvent, PauseFlag2)),
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(PrePauseEvent, Event, .flags = ClassFlag::Event, .properties = PropertyTable(kPrePauseProperties))

bool PrePauseEvent::SerializeProperties(BufferedReader& reader) {
  Handle sender, target;
  bool pause = true, flag2 = true;
  if (!BufferedReader::ReadWeakHandle(reader, sender) || !BufferedReader::ReadWeakHandle(reader, target) ||
      !reader.ReadBool(pause) || !reader.ReadBool(flag2))
    return false;
  Sender = sender;
  Target = target;
  Pause = pause;
  PauseFlag2 = flag2;
  return true;
}

Object* PrePauseEvent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<PrePauseEvent*>(target) : Tolm::New<PrePauseEvent>(nullptr);
  if (!copy) return nullptr;
  Event::Clone(copy);
  copy->Pause = Pause;
  copy->PauseFlag2 = PauseFlag2;
  return copy;
}

Event* PrePauseEvent::Duplicate() const { return Tolm::New<PrePauseEvent>(nullptr, *this); }
