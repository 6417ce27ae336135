#pragma once
// The owner of the loaded worlds: the world list, the current (game) world and the world stack.
// They change only through world requests, which any thread posts into a bounded ring and the
// world step publishes and processes once per frame. Every processed change is announced after
// the fact, as an EngineContextEvent broadcast on the root's channel and through the matching
// EngineSignals list, so nobody sees a half-changed world list. Loads go through the loading
// thread.
//
// One world root exists per process (the engine makes it through its seams); the static calls
// act on it and do nothing (or refuse) without one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/logic/events/EngineEvents.h"
#include "engine/world/World.h"
#include "system/arrays/EngineArray.h"
#include "system/containers/LockedRingQueue.h"
#include "system/handles/Handle.h"

class WorldRoot;
class WorldSnapshot;

struct WorldRequest {
  enum Kind : uint32_t {
    AddWorld = 0,
    RemoveWorld = 1,
    SetGameWorld = 2,
    ChangeWorld = 3,
    LoadWorld = 4,
    LoadInternalWorld = 5,
    WorldLoaded = 6,
    DeferredRelease = 7,
  };

  uint32_t kind = AddWorld;
  SharedPtr world;
  Handle portal;
  uint32_t notBefore = 0;  // not processed while the frame counter is below it
  uint32_t countdown = 0;  // updates a deferred release still waits
  WorldRoot* owner = nullptr;
  uint8_t flag = 0;  // load: make the world the game world once loaded
};

class WorldRoot {
 public:
  static constexpr int32_t kRequestCapacity = 128;
  static constexpr uint32_t kChangeWorldDelay = 6;  // frames between removing the old world and loading the new
  static constexpr uint32_t kReleaseCountdown = 4;

  // The loading thread's request, replaceable for tests: load the world object `objectId` from
  // archive `archiveId` with `tag`, then call back (on the loading thread) with the context. False
  // when the load could not be queued.
  using LoadCallback = void (*)(uint32_t result, SharedPtr* target, SharedPtr* user, uint32_t context);
  using Loader = bool (*)(uint32_t objectId, uint32_t archiveId, uint32_t tag, const SharedPtr& world,
                          LoadCallback callback, uint32_t context);

  // Becomes the process-wide world root (a previous one stays alive but is no longer reached).
  WorldRoot();
  // Unloads every world and stops being the process-wide root.
  ~WorldRoot();
  WorldRoot(const WorldRoot&) = delete;
  WorldRoot& operator=(const WorldRoot&) = delete;
  static WorldRoot* GetInstance();

  // Makes the engine create, step, reset and destroy its world root, and the frame's world
  // snapshot read it. Once, before Engine::Initialize.
  static void InstallEngineHooks();

  // ---- Posting (any thread). False when refused: no root, a null world, or a full ring (the
  // refusal is logged and counted in GetRefusedCount, never silent).
  static bool AddWorld(const SharedPtr& world);
  // Ignored (false) when the world does not resolve.
  static bool RemoveWorld(const SharedPtr& world);
  static bool SetGameWorld(const SharedPtr& world);
  static bool LoadWorld(const SharedPtr& world, bool makeGameWorld);
  static bool LoadInternalWorld(const SharedPtr& world, const Handle& portal = Handle());
  static bool NotifyWorldLoaded(const SharedPtr& world, bool makeGameWorld);
  // Posted at once, or kept as the one held request while hold is set (a newer change replaces
  // the held one).
  static bool ChangeWorld(const SharedPtr& world, const Handle& portal);
  // Clearing hold posts the held request, if any, and drops it.
  static void SetHold(bool hold);
  static bool IsHeld();
  static bool HasHeldRequest();
  static void DropHeldRequest();

  // ---- The world step (one thread).
  // Makes the requests posted so far processable by the next Update.
  static void Publish();
  // Processes the published requests in order; the frame counter decides the not-before frames
  // (the engine's when not given).
  static void Update();
  static void Update(uint32_t frameCounter);
  // Unloads every world, empties the stack, the current world and the list, drops every request,
  // runs the engine command queue and marks the worlds unloaded.
  static void UnloadAll();
  static bool AreWorldsUnloaded();

  // ---- Reading. The world list itself is changed only by the world step; other threads take a
  // snapshot (SnapshotWorlds), which holds its worlds until released.
  static World* GetTopWorld();
  static World* GetCurrentWorld();
  static SharedPtr GetCurrentWorldHandle();
  // The local player: the first filled of the eight player slots of the current world, else of
  // the top world of the stack, else of the first listed world; null without a world, slot object
  // or filled slot. Any thread.
  static Entity* GetPrimarySlotObject();
  // The world GetPrimarySlotObject looks in, from the three candidates in order of preference.
  static World* PickPrimaryWorld(World* current, World* top, World* first) {
    return current ? current : top ? top : first;
  }
  // The world list as begin and end; only for the world step's thread.
  static const SharedPtr* GetWorldsBegin();
  static const SharedPtr* GetWorldsEnd();
  static uint32_t GetWorldCount();
  static void SnapshotWorlds(WorldSnapshot& out);
  static uint32_t GetStackCount();

  static void SetProcessingWorld(const SharedPtr& world);
  static World* GetProcessingWorld();
  static void SetFlag(uint8_t flag);
  static uint8_t GetFlag();
  static void SetLoader(Loader loader);

  // The channel the root broadcasts its EngineContextEvents on.
  Channel& GetChannel() { return m_channel; }
  LockedRingQueue<WorldRequest>& GetRequests() { return m_requests; }
  // Requests refused because the ring was full, over the root's life (the root's own follow-ups
  // are never refused).
  uint32_t GetRefusedCount() const { return m_refused.load(std::memory_order_relaxed); }
  uint32_t GetOverflowCount() {
    std::lock_guard<std::mutex> guard(m_overflowLock);
    return static_cast<uint32_t>(m_overflow.size());
  }
  uint32_t GetPendingLoadCount();

 private:
  struct LoadContext;
  // An internal post (the root's own follow-up of an accepted request) is never refused: when the
  // ring is full it waits in the overflow list until a publish finds room.
  bool Post(WorldRequest&& request, bool internal = false);
  static bool PostKind(uint32_t kind, const SharedPtr& world, const Handle& portal = Handle(), uint8_t flag = 0,
                       bool internal = false);
  void Process(WorldRequest& request, uint32_t frameCounter);
  void ProcessAdd(const SharedPtr& world);
  void ProcessRemove(const SharedPtr& world);
  void ProcessSetGameWorld(const SharedPtr& world);
  void ProcessChangeWorld(WorldRequest& request, uint32_t frameCounter);
  void StartLoad(const SharedPtr& world, const Handle& portal, bool activate, uint8_t flag);
  void Announce(EngineContextEvent::EventType type, World* world);
  void UnloadAllWorlds();
  static void OnLoadDone(uint32_t result, SharedPtr* target, SharedPtr* user, uint32_t context);
  static void OnLoadWorldEvent(void* object, const SharedPtr& world, const Handle& portal);
  static void FlushCommands();

  Channel m_channel;
  LockedRingQueue<WorldRequest> m_requests{kRequestCapacity};
  std::atomic<bool> m_fullReported{false};
  std::atomic<uint32_t> m_refused{0};
  std::mutex m_overflowLock;
  std::vector<WorldRequest> m_overflow;

  // The world set, current world and stack; held only to change or copy them, never across a call
  // out of the root.
  std::mutex m_stateLock;
  EngineArray<SharedPtr> m_worlds;
  SharedPtr m_current;
  EngineArray<Handle> m_stack;
  uint64_t m_version = 0;

  SharedPtr m_processing;
  std::atomic<World*> m_processingObject{nullptr};
  std::atomic<uint8_t> m_flag{0};

  std::mutex m_holdLock;
  bool m_hold = false;
  std::unique_ptr<WorldRequest> m_held;

  std::mutex m_loadLock;
  EngineArray<LoadContext*> m_loads;
  uint32_t m_nextLoad = 1;

  EngineLoadWorldEventListener* m_loadListener = nullptr;
};
