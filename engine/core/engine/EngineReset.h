#pragma once
// Brings the running engine back to a clean state between two pieces of gameplay: the managers of
// the subsystems are reset in one fixed order, with the command queue flushed between the steps so
// that objects posted by an earlier step exist when a later one runs. Requested through
// EngineFrameState::RequestReset; the engine step runs it inside an engine pause.
#include <cstdint>

class EngineCommandQueue;
class EngineFrameState;
class EngineSignals;

struct EngineReset {
  enum Bit : uint32_t {
    Missions = 1u << 0,
    Worlds = 1u << 1,
    Sound = 1u << 2,
    Camera = 1u << 3,
    Graphs = 1u << 4,
    Menus = 1u << 5,
    Pauses = 1u << 6,
  };

  // The subsystems' reset operations; each is filled by the subsystem that owns it. The world
  // operations are called with the phase (Deactivate, Reset, Activate).
  enum class WorldPhase : uint8_t { Deactivate, Reset, Activate };
  struct Parts {
    void (*missionReset)() = nullptr;
    void (*missionResetStart)() = nullptr;
    void (*missionResetEnd)() = nullptr;
    void (*worlds)(WorldPhase phase) = nullptr;
    void (*managers)(uint32_t mask) = nullptr;  // bits 2 to 6 and the fixed game-level resets
    void (*padClaims)() = nullptr;
    void (*online)() = nullptr;
    void (*saveGameLoad)() = nullptr;
  };
  static void SetParts(const Parts& parts);
  // The parts installed so far: an owner changes its own fields and sets them back.
  static Parts GetParts();

  // Runs the procedure; a mask of 0 runs nothing. Returns whether it ran.
  static bool Run(uint32_t mask, EngineFrameState& state, EngineCommandQueue& commands, EngineSignals* signals);
};
