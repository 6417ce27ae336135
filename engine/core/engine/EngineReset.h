#pragma once
// Brings the running engine back to a clean state between two pieces of gameplay: the managers of
// the subsystems are reset in one fixed order, with the command queue flushed between the steps so
// that objects posted by an earlier step exist when a later one runs. Requested through
// EngineFrameState::RequestReset; the engine step runs it inside an engine pause.
//
// Most managers it resets belong to subsystems above the core: each installs its own step in
// Parts (a step left null is skipped), the online layer installs its Online object.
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
    // Missions (bit 0): the current mission object's reset; the reset start of the current mission
    // objects and their fallbacks, with the selected mission reselected; their reset end.
    void (*missionReset)() = nullptr;
    void (*missionResetStart)() = nullptr;
    void (*missionResetEnd)() = nullptr;
    void (*worlds)(WorldPhase phase) = nullptr;  // bit 1
    // Always: the object-modifier store's reset, then one update of every AI manager.
    void (*objectModifiers)() = nullptr;
    void (*aiManagersUpdate)() = nullptr;
    void (*sound)() = nullptr;   // bit 2: the sound manager
    void (*camera)() = nullptr;  // bit 3: the default camera pointed at the engine's camera target
    void (*graphs)() = nullptr;  // bit 4: the graph manager
    void (*menus)() = nullptr;   // bit 5: the menu manager
    // Always: the pad input claims (null: the engine's own claims), then the game-level managers'
    // resets, the game statistics, the player profile and the game's flag table.
    void (*padClaims)() = nullptr;
    void (*gameManagers)() = nullptr;
    // Always, near the end: every registered AI manager's reset.
    void (*aiManagersReset)() = nullptr;
  };
  static void SetParts(const Parts& parts);
  // The parts installed so far: an owner changes its own fields and sets them back.
  static Parts GetParts();

  // The online layer's part of the reset. Every call but the camera type's registration runs inside
  // the replication engine's thread guard (Lock/Unlock).
  class Online {
   public:
    virtual void LockReplication() = 0;
    virtual void UnlockReplication() = 0;
    virtual void ClearRequests() = 0;
    virtual void BroadcastResetEvent() = 0;  // delivered at once, not queued
    virtual void StopReplication() = 0;
    virtual void UpdateReplication() = 0;
    // Registers the network camera type with the replication settings; its id, or -1 when refused.
    virtual int32_t RegisterNetworkCameraType(uint32_t stringId) = 0;

   protected:
    ~Online() = default;
  };
  // Null removes it (the online step then only settles the camera type's string id).
  static void InstallOnline(Online* online);

  // The network camera type: marked dirty when the camera layer changes it; the next reset sets its
  // string id and registers it once (a type registered already is never registered again).
  static constexpr const char* kNetworkCameraType = "Vortagen.NetworkCameraType";
  static void MarkNetworkCameraTypeDirty();
  static uint32_t GetNetworkCameraStringId();  // 0 until a reset set it
  static int32_t GetNetworkCameraTypeId();     // -1 until registered
  // Back to unregistered and clean (the online layer going away).
  static void ForgetNetworkCameraType();

  // Runs the procedure; a mask of 0 runs nothing. Returns whether it ran.
  static bool Run(uint32_t mask, EngineFrameState& state, EngineCommandQueue& commands, EngineSignals* signals);
};
