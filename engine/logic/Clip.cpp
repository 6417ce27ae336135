#include "engine/logic/Clip.h"

#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(Clip, EventListener, .flags = ClassFlag::Abstract)

void Clip::SetState(ClipState state) {
  if (state > ENDED) return;
  if (state == RESOLVED && (Elapsed < Duration || Hold)) state = WAITING_TO_RESOLVE;
  m_state = static_cast<uint8_t>((GetState() << 3) | state);
}

void Clip::Start() {
  const ClipState s = GetState();
  if (s != INACTIVE && s != WAITING_TO_START) return;
  SetState(PLAYING);
  Begin();
}

void Clip::Stop() {
  if (IsRunning()) End();
  SetState(ENDED);
}

Object* Clip::Clone(Object* target) const {
  auto* copy = dynamic_cast<Clip*>(target);
  if (!copy) return nullptr;  // abstract: the derived clip makes the copy
  EventListener::Clone(copy);
  copy->Type = Type;
  copy->Duration = Duration;
  copy->Elapsed = Elapsed;
  copy->Hold = Hold;
  return copy;
}

void Clip::Finalize() {
  if (IsFinalized()) return;
  Elapsed = 0.0f;
  Duration = 0.0f;
  EventListener::Finalize();
}
