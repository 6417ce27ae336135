#pragma once
// Seam: the base of timeline and logic-graph clips, as far as the engine's own clips need it
// today: the clip type, the life-cycle state with the previous one, the resolve rule (a clip only
// resolves once its duration has run and nothing holds it), and the operations clips override.
// The timeline subsystem completes it here (actors, time points, checkpoints, its stored form).
#include <cstdint>

#include "engine/logic/EventListener.h"

class Clip : public EventListener {
  GLS_CLASS(Clip)

  enum ClipState : uint8_t {
    INACTIVE = 0,
    WAITING_TO_START = 1,
    PLAYING = 2,
    WAITING_TO_RESOLVE = 3,
    RESOLVED = 4,
    ENDED = 5,
  };
  enum ClipType : uint32_t {
    Clip_UNDEFINED_TYPE = 0,
    Clip_Condition = 1,
    Clip_Camera = 2,
    Clip_Sound = 4,
    Clip_AI_and_Position = 8,
    Clip_Acting = 16,
    Clip_Events = 32,
    Clip_Crowd = 64,
    Clip_FX = 128,
    Clip_UI = 256,
  };

  Clip() = default;
  ~Clip() override = default;
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

  ClipState GetState() const { return static_cast<ClipState>(m_state & 7u); }
  ClipState GetPreviousState() const { return static_cast<ClipState>((m_state >> 3) & 7u); }
  // Keeps the old state as the previous one. RESOLVED is granted only when the elapsed time has
  // reached the duration and the clip is not held; otherwise the clip waits to resolve. A value
  // past ENDED is refused.
  void SetState(ClipState state);
  bool IsRunning() const {
    const ClipState s = GetState();
    return s == PLAYING || s == WAITING_TO_RESOLVE || s == RESOLVED;
  }

  // From INACTIVE or WAITING_TO_START: PLAYING, then Begin. Otherwise nothing.
  void Start();
  // A running clip is told End, then the clip is ENDED.
  void Stop();

  // The operations each clip implements.
  virtual void Begin() {}
  virtual ClipState UpdateState() { return GetState(); }
  virtual void Interrupt() {}
  virtual void End() {}
  virtual bool AcceptsActor(const ManagedObject* /*actor*/) const { return true; }

  // Copies the type, duration, elapsed time and hold flag; a copy starts INACTIVE.
  Object* Clone(Object* target) const override;
  // The detach step: the timing is cleared before the listener ends.
  void Finalize() override;

  uint32_t Type = Clip_UNDEFINED_TYPE;
  float Duration = 0.0f;  // seconds
  float Elapsed = 0.0f;   // seconds played
  bool Hold = false;

 private:
  uint8_t m_state = INACTIVE;  // bits 0-2 the state, bits 3-5 the previous one
};
