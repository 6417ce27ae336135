#pragma once
// The notice broadcast on the engine's pause channel just before the game pauses, so that
// listeners can prepare.
#include "engine/logic/Event.h"

class BufferedReader;

class PrePauseEvent : public Event {
  GLS_CLASS(PrePauseEvent)

  PrePauseEvent() = default;
  PrePauseEvent(const PrePauseEvent&) = default;
  PrePauseEvent& operator=(const PrePauseEvent&) = default;
  ~PrePauseEvent() override = default;

  // The sender handle, the target handle (only after the sender was read), then Pause and
  // PauseFlag2. A failed read leaves every field as it was.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  Event* Duplicate() const override;

  bool Pause = true;       // the game is about to pause
  bool PauseFlag2 = true;  // carried with the notice; the pause controller leaves it at its default
};
