#pragma once
// The engine-reset clip of the logic graphs: when it runs it asks the game flow to go back to the
// menu (the mode holder's return-to-menu request) and finishes at once.
#include "engine/logic/Clip.h"

class ResetEngineClip : public Clip {
  GLS_CLASS(ResetEngineClip)
  ResetEngineClip() { Type = Clip_Events; }
  ResetEngineClip(const ResetEngineClip&) = delete;
  ResetEngineClip& operator=(const ResetEngineClip&) = delete;

  // While PLAYING: posts the request and asks to resolve; any other state is returned unchanged
  // and posts nothing. Without a mode holder nothing is posted, but the clip still finishes.
  ClipState UpdateState() override;
  // Actors of the logic-actor family only (none while that class is not registered).
  bool AcceptsActor(const ManagedObject* actor) const override;
  Object* Clone(Object* target) const override;
};
