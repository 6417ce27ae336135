#pragma once
// A world: one playable space, the root object a level archive loads and the owner of what lives
// and runs in it: its entity manager, divisions, world components, transition portals, graphic
// data and the per-world services it creates itself (physics world, AI engine, avoidance system,
// graphic scene, FX manager, contact manager) and its frame task graph.
//
// Entities enter and leave only through deferred engine commands, so a world's lists change at
// one point of the frame. The world root drives its life: added (activated), unloaded
// (deactivated), retired; the engine reset runs the three reset passes on every world.
#include <atomic>
#include <cstdint>

#include "engine/core/frame/FrameWorld.h"
#include "engine/logic/Event.h"
#include "engine/managed/ManagedObject.h"
#include "engine/world/WorldSeams.h"
#include "system/Timer.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/math/Vector.h"

class AIEngine;
class AvoidanceSystem;
class BufferedReader;
class Component;
class Entity;
class EntityManager;
class FakeEntities;
class FXManager;
class GraphicScene;
class Serializer;
class WorldComponent;
class WorldSlotObject;
class WorldDivisionContainer;
class WorldGraphicData;
struct InitializerLevel;
namespace Platform {
class ContactManager;
class PhysicsWorld;
}  // namespace Platform

// The world's engine-side values, a reflected record of its own.
struct WorldEngineData {
  GLS_STRUCT(WorldEngineData)
  float DeathHeight = -500.0f;
  uint8_t MaxSoundDistance = 7;
};

// An axis-aligned box enclosing a set of entities; empty until a point is added.
struct WorldBounds {
  zovVector4 minimum{0.0f, 0.0f, 0.0f, 1.0f};
  zovVector4 maximum{0.0f, 0.0f, 0.0f, 1.0f};
  bool empty = true;
  void Add(const zovVector4& point);
};

class World : public ManagedObject, public FrameWorld {
  GLS_CLASS(World)

  // 0 attached (deferred add and remove are posted), 1 detached (after Deactivate, or unloading),
  // 2 retired by the world root: in 1 and 2 nothing is posted.
  enum State : uint32_t {
    State_Created = 0,
    State_Unloading = 1,
    State_Released = 2,
  };
  static constexpr uint32_t kNoLoadTag = 0xFFFFFFFFu;
  static constexpr float kDefaultMinimumZ = -2000.0f;
  // The engine-wide lower height bound before any world is current.
  static constexpr float kDefaultLowerHeightBound = -200.0f;
  // An archive that announces more entries than this in one list is refused.
  static constexpr uint32_t kMaxListEntries = 65536;

  World();
  ~World() override;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // ---- Object life.
  // Registers the post-load step, then reads in order: division container, propagation map, fake
  // entities, default portal, the portal list, the dynamic loader, the graphic data, the engine
  // data, the region layout manager, the component list, MinimumZ. False at the first failed step
  // (what was read stays).
  bool SerializeProperties(BufferedReader& reader) override;
  // The same stored form through the serializer, both ways: in compact mode (the form archive
  // entries hold) the fields in the order above; other modes frame the object with no fields. A
  // failed read leaves the stream marked corrupt.
  void Serialize(Serializer& serializer) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;
  // The post-load step (mode 0 is the ordinary load).
  void OnPostLoad(uint32_t mode);

  // ---- What the world root calls.
  // Added to the world list: the world starts to run (Activate, once).
  virtual void OnAdded();
  // Removed, or every world goes: the unloading flag, then Deactivate.
  virtual void Unload();
  virtual void OnLoadFailed() {}
  virtual void OnLoaded(uint32_t dataSourceId, uint32_t loadTag);
  virtual void BindPortal(const Handle& portal);
  // Starts the dynamic loader (when the world has one) with 0.
  virtual void StartDynamicLoader();

  // ---- Life passes.
  // Posts add commands for the fake entities and, without a dynamic loader, every division's
  // entities; schedules every present component's update.
  virtual void Activate();
  // Unschedules the components, stops the FX manager and the dynamic loader, posts the entity
  // manager's release and becomes detached.
  virtual void Deactivate();
  // The three reset passes, in the order A, C, B.
  void Reset();
  virtual void ResetPassA();
  virtual void ResetPassC();
  virtual void ResetPassB();

  // ---- Entities (deferred; nothing is posted while detached or retired).
  bool AddEntityDeferred(const SharedPtr& entity);
  bool RemoveEntityDeferred(const SharedPtr& entity);
  // Removes the entity manager's entities, last first, then clears the graphic scene.
  void RemoveAllEntities();
  // Shows or hides the entities of the debug category.
  void SetDebugEntitiesVisible(bool show);

  // ---- Components.
  // Appends, schedules the update and attaches. False when null or out of memory.
  bool AddComponent(const SharedPtr& component);
  // Unschedules and detaches the component at index (when present), then removes the entry.
  void RemoveComponentAt(uint32_t index);
  WorldComponent* FindObjectByClassID(uint32_t classId) const;
  void FindComponentsByClassID(EngineArray<WorldComponent*>& out, uint32_t classId) const;
  uint32_t GetComponentCount() const { return Components.Count(); }
  WorldComponent* GetComponent(uint32_t index) const;
  bool IsComponentScheduled(const WorldComponent* component) const;
  // The component update: present scheduled components in priority order (equal priorities in
  // reverse list order); in a playback world only those that update during playback. Nothing
  // while pending entries exist.
  void UpdateComponents(WorldTaskGraph* graph);
  // The components the update would run, in order.
  void CollectComponentsInUpdateOrder(EngineArray<WorldComponent*>& out) const;

  // ---- Queries.
  bool IsGameplayWorld() const;
  WorldType GetWorldType() const;
  // The world's slot object (its AI engine's player table); null without one.
  WorldSlotObject* GetSlotObject() const;
  // The slot object's primary entry, or null.
  Entity* GetFirstPlayer() const;
  static Entity* GetFirstPlayerOf(const World* world) { return world ? world->GetFirstPlayer() : nullptr; }
  ActivationEventListener* GetActivationEventListener();
  AvoidanceSystem* GetAvoidanceSystem() const { return m_avoidance; }
  Handle GetCurrentTransitionPortal() const;
  void SetCurrentTransitionPortal(const Handle& portal);
  void SetDynamicLoader(IDynamicLoader* loader);
  IDynamicLoader* GetDynamicLoader() const { return m_dynamicLoader; }
  // The level-of-detail scale for a field of view (radians).
  static float ComputeLodScale(float fieldOfView);

  // ---- Views, bounds and broadcasts.
  // Appends every entity of the entity manager that lies wholly outside none of the six planes. A
  // plane (a, b, c, d) has the value a x + b y + c z + d at a point, negative outside. byPosition
  // tests the entity's position as a point, otherwise its bounding volume (which has no extent
  // yet: the position stands in for it).
  void CollectEntitiesInFrustum(const zovVector4 planes[6], EngineArray<Entity*>& out, bool byPosition) const;
  // The box enclosing the entities of every division, leaving out those whose visual shows a
  // directional light; empty when there are none.
  void ComputeBounds(WorldBounds& bounds) const;
  // From the first view surface that shows this world (the renderer's answer): the view matrix and
  // field of view go to the graphic scene, the level-of-detail scale is kept, and the entities of
  // the entity manager's view-dependent list get the camera position. False (nothing changes)
  // when no view shows the world.
  bool UpdateViewParameters();
  float GetLodScale() const { return m_lodScale; }
  // Collects, entity by entity in the entity manager's order, every component of the class.
  void ForEachComponentOfClass(uint32_t classId, EngineArray<Component*>& out) const;
  // Hands the graphic scene to the renderer's display step (memory-tag scope "WorldDisplay").
  void Display();
  // Started at construction with no end; never left in the global timer list.
  const Timer& GetTimer() const { return m_timer; }

  // ---- The engine's current world and height bound.
  void MakeCurrent() override;
  static void ClearCurrent();
  static World* GetCurrent();
  static float GetLowerHeightBound();
  // The engine-wide physics flag copied into each physics world in reset pass B.
  static void SetEnginePhysicsFlag(bool flag);
  // The engine-wide flag that skips navigation-mesh linking after load.
  static void SetSkipNavigationLinking(bool skip);

  void RegisterWithPauseManager();
  void UnregisterFromPauseManager();
  bool IsPauseRegistered() const { return m_pauseRegistered; }
  // Pause entries (see engine/logic/PauseEntries.h): pausing lists the entry once, then calls the
  // pause hook; resuming calls the resume hook, then unlists it.
  void SetPaused(const Handle& entry, bool paused);
  bool IsPaused() const { return !m_pauseEntries.IsEmpty(); }
  const EngineArray<Handle>& GetPauseEntries() const { return m_pauseEntries; }
  virtual void OnPauseEntryAdded(const Handle& /*entry*/) {}
  virtual void OnPauseEntryRemoved(const Handle& /*entry*/) {}
  // The world clock stands while frozen: a second freeze keeps the first tick; thawing moves the
  // clock's start (and end, when it has one) past the frozen span. Not counted: one thaw ends it.
  void FreezeClock();
  void ThawClock();
  bool IsClockFrozen() const { return m_timer.IsFrozen(); }
  void BindTerrain(Terrain* terrain);

  // ---- FrameWorld.
  WorldTaskGraph* GetTaskGraph() const override { return m_graph; }
  void SetTaskGraph(WorldTaskGraph* graph) override { m_graph = graph; }
  bool IsLive() const override { return GetState() != State_Released && !IsFinalized(); }
  bool HasPendingEntries() const override { return !PendingEntries.IsEmpty(); }
  bool HasDeferredWork() const override;
  void RunDeferredWork() override;
  // The frame's safe point for the entity manager's step lists comes first.
  void UpdateWorldComponents(WorldTaskGraph& graph) override;
  void RunWorldTask(uint32_t task, void* object) override;
  uint32_t GetStepList(uint32_t list, void* const** objects) override;
  uint32_t GetTraceId() const override { return GetObjectID(); }

  // ---- State and fields.
  bool IsActive() const { return m_active.load(std::memory_order_acquire); }
  bool IsUnloading() const { return m_unloading.load(std::memory_order_acquire); }
  uint32_t GetState() const { return m_state.load(std::memory_order_acquire); }
  void SetState(uint32_t state) { m_state.store(state, std::memory_order_release); }
  bool IsPlaybackWorld() const { return m_playbackWorld; }
  void SetPlaybackWorld(bool on) { m_playbackWorld = on; }
  bool HasGameplayFlag() const { return m_gameplayWorld; }
  // The world of the playback manager's current playback (0: none), read by the post-load step.
  static void SetPlaybackWorldId(uint32_t objectId);
  // The archive the world's content comes from; 0 when the world has none to load.
  uint32_t GetContentId() const { return m_contentId; }
  void SetContentId(uint32_t contentId) { m_contentId = contentId; }
  uint32_t GetDataSourceId() const { return m_dataSourceId; }
  uint32_t GetLoadTag() const { return m_loadTag; }
  const Handle& GetPortal() const { return m_portal; }

  EntityManager* GetEntityManager() const { return m_entityManager; }
  WorldGraphicData* GetGraphicData() const { return m_graphicData; }
  GraphicScene* GetGraphicScene() const { return m_scene; }
  FXManager* GetFXManager() const { return m_fx; }
  AIEngine* GetAIEngine() const { return m_ai; }
  Platform::PhysicsWorld* GetPhysicsWorld() const { return m_physics; }
  Platform::ContactManager* GetContactManager() const { return m_contacts; }
  WorldDivisionContainer* GetDivisionContainer() const;
  FakeEntities* GetFakeEntities() const;
  Channel& GetChannel(uint32_t index) { return m_channels[index < 3 ? index : 2]; }

  SharedPtr DivisionContainer;
  SharedPtr PropagationMap;
  SharedPtr FakeEntitiesRef;
  SharedPtr DefaultTransitionPortal;
  EngineArray<SharedPtr> WorldTransitionPortals;
  uint32_t CurrentPortalEntityID = 0;
  BigEngineArray<SharedPtr> NavMeshManagers;
  RegionLayoutManager* RegionLayout = nullptr;  // owned
  Terrain* TerrainObject = nullptr;
  EngineArray<SharedPtr> Components;
  float MinimumZ = kDefaultMinimumZ;
  WorldEngineData EngineData;
  EngineArray<uint32_t> PendingEntries;
  uint32_t LoadParameters[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};

 private:
  friend struct WorldLayout;
  bool SerializeStored(Serializer& serializer);
  void PostLoad(uint32_t mode, const InitializerLevel* const* current);
  void ScheduleComponent(WorldComponent* component);
  void UnscheduleComponent(WorldComponent* component);
  template <typename F>
  void ForEachPresentComponent(F&& f) const;

  EntityManager* m_entityManager = nullptr;
  Handle m_currentPortal;
  IDynamicLoader* m_dynamicLoader = nullptr;  // owned
  WorldGraphicData* m_graphicData = nullptr;  // owned
  FXManager* m_fx = nullptr;
  Platform::ContactManager* m_contacts = nullptr;
  Platform::PhysicsWorld* m_physics = nullptr;
  AIEngine* m_ai = nullptr;
  AvoidanceSystem* m_avoidance = nullptr;
  GraphicScene* m_scene = nullptr;  // one reference
  ActivationEventListener* m_activation = nullptr;
  WorldTaskGraph* m_graph = nullptr;
  // The frame-step schedule the graph's lane 15 passes receive; its first word is the world.
  struct FrameStepSchedule {
    World* world;
  } m_schedule{this};
  bool m_pauseRegistered = false;
  EngineArray<Handle> m_pauseEntries;
  Channel m_channels[3];
  Timer m_timer;
  float m_lodScale = 1.0f;
  // The components whose update job is in the world's graph.
  EngineArray<const WorldComponent*> m_scheduled;

  std::atomic<uint32_t> m_state{State_Created};
  std::atomic<bool> m_unloading{false};
  std::atomic<bool> m_active{false};
  bool m_playbackWorld = false;
  bool m_gameplayWorld = false;
  uint32_t m_contentId = 0;
  uint32_t m_dataSourceId = 0;
  uint32_t m_loadTag = kNoLoadTag;
  Handle m_portal;
};
