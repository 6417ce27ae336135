#pragma once
// The game root object: the game-wide managers and channels that must exist before anything is
// loaded, built by the engine's initialisation in a fixed order and destroyed at engine shutdown
// in the reverse order. Each member publishes its address while it lives.
//
// The members are game-layer classes: each slot is made by the maker the game layer installs for
// it; a slot without one holds a plain member (a seam that only publishes itself). One instance at
// a time, reachable through a process-wide pointer.
//
// Threads: made and destroyed on the main thread; the published addresses may be read anywhere.
#include <cstdint>

// Base of the game root's members.
class GameRootMember {
 public:
  GameRootMember() = default;
  virtual ~GameRootMember() = default;
  GameRootMember(const GameRootMember&) = delete;
  GameRootMember& operator=(const GameRootMember&) = delete;
  // Runs once, right before the member is destroyed, for a member that must finish first (the
  // playback control); nothing by default.
  virtual void Finalize() {}
};

class alignas(16) GameRoot {
 public:
  // The members in construction order (the slots the game layer fills).
  enum Member : uint32_t {
    GameData = 0,       // the separately allocated game object
    GameChannel,        // a game event channel
    RecordTables,       // a four-entry record table and two arrays
    QuestManager,
    GuardedLists,       // an array, a second container and a critical section
    AISnapshot,         // an event listener
    ArrayHolder,
    SecondChannel,
    PlainObject,
    EngineChannelListener,  // subscribes one handler to one engine channel
    RootComponent,
    ChannelA,
    ChannelB,
    ChannelC,
    ChannelD,
    PlaybackControl,    // finalised, then destroyed
    PlaybackCameraTargetHelper,
    CameraShakeManager,
    LastObject,
    kMemberCount
  };
  // Makes the member of a slot (allocated with the memory interface and freed with it, so its
  // class derives from GameRootMember first), null when it cannot.
  using Maker = GameRootMember* (*)(uint32_t slot);

  // The game layer's maker of a slot (null restores the plain member); used by later creations.
  static void SetMaker(uint32_t slot, Maker maker);
  // A new root in the global; a previous one is destroyed first. False when out of memory, which
  // leaves the global null.
  static bool Create();
  // Clears the global and destroys the root; nothing without one.
  static void Destroy();
  static GameRoot* GetInstance();
  // The published address of a slot's member: null before it is made, after it is destroyed, when
  // its maker failed, or for a slot out of range.
  static GameRootMember* GetMember(uint32_t slot);

  // Makes the members in slot order.
  GameRoot();
  // Destroys the members in the reverse order (the playback control finalised first).
  ~GameRoot();
  GameRoot(const GameRoot&) = delete;
  GameRoot& operator=(const GameRoot&) = delete;

 private:
  GameRootMember* m_members[kMemberCount] = {};
  uint32_t m_built = 0;
};
