#pragma once
// The portal dynamic loader: streams a world cut into divisions joined by portals. Each division
// needs a set of load units. Entering a portal loads what the far division needs and the near one
// lacks; crossing its switch plane puts the new units into the world and takes the old-only ones
// out; leaving on the far side unloads the old-only units, turning back undoes the change. A
// teleport, the debug snap or the start resets the streaming to the division at hand.
//
// Units load through a unit source (the loading thread by default); entities enter and leave the
// world only through the engine command queue. Everything runs on the world's thread except the
// load completion, which may arrive on any thread: it crosses over through the loaded flag.
#include <atomic>
#include <cstdint>

#include "engine/logic/EventListener.h"
#include "engine/world/WorldSeams.h"
#include "engine/world/streaming/PortalLoadingLayout.h"
#include "engine/world/streaming/PortalStateMachine.h"
#include "system/Functor.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class BufferedReader;
class PortalEvent;
class PortalSwitchPlaneEvent;
class PortalSwitchingPlane;
class World;

// Where load units come from. Request answers false when the load was refused; a delivery calls
// PortalDynamicLoader::CompleteLoad(ticket, unit) from any thread.
class PortalUnitSource {
 public:
  virtual ~PortalUnitSource() = default;
  virtual bool Request(World* world, uint32_t unitId, uint32_t ticket) = 0;
  // Takes the unit's reference over (the handle is reset).
  virtual void Release(SharedPtr& unit) = 0;
};

// One wanted load unit, from the first time it is wanted until its release has been issued.
class PortalLoadRequest {
 public:
  enum Flag : uint8_t { Load = 1, Loaded = 2, Unload = 4, InWorld = 8, Settled = 16, Finished = 32 };
  enum StateIndex : uint32_t { StateUnloaded = 0, StateLoading, StateUnloading, StateLoaded, StateInWorld, kStateCount };
  // A refused load is asked again at every step; after this many refusals in a row it is logged.
  static constexpr uint32_t kRefusalsBeforeWarning = 60;

  PortalLoadRequest(World* world, uint32_t unitId);
  // Withdraws a pending delivery (a late completion finds nothing).
  ~PortalLoadRequest();
  PortalLoadRequest(const PortalLoadRequest&) = delete;
  PortalLoadRequest& operator=(const PortalLoadRequest&) = delete;

  void Step();
  bool Has(uint8_t flag) const { return (m_flags.load(std::memory_order_acquire) & flag) != 0; }
  void Set(uint8_t flag) { m_flags.fetch_or(flag, std::memory_order_acq_rel); }
  void Clear(uint8_t flag) { m_flags.fetch_and(static_cast<uint8_t>(~flag), std::memory_order_acq_rel); }
  uint8_t GetFlags() const { return m_flags.load(std::memory_order_acquire); }
  uint32_t GetUnitId() const { return m_unitId; }
  int32_t GetState() const { return m_machine.GetCurrentIndex(); }
  uint32_t GetRefusals() const { return m_refusals; }
  // True when the unit arrived as nothing (failed read): it counts as loaded with no objects.
  bool HasFailed() const { return m_failed; }

 private:
  friend class PortalDynamicLoader;
  void EnterUnloaded();
  void UpdateUnloaded();
  void EnterLoading();
  void UpdateLoading();
  void ExitLoading();
  void EnterUnloading();
  void UpdateNothing() {}
  void EnterLoaded();
  void UpdateLoaded();
  void EnterInWorld();
  void UpdateInWorld();
  void ExitInWorld();
  void IssueLoad();
  void PostEntities(bool add);

  static const IndexedStateMachine<PortalLoadRequest>::State kStates[kStateCount];

  World* m_world;
  uint32_t m_unitId;
  SharedPtr m_unit;  // written by the completion before it sets Loaded
  std::atomic<uint8_t> m_flags{0};
  IndexedStateMachine<PortalLoadRequest> m_machine;
  uint32_t m_ticket = 0;  // 0: no delivery pending
  uint32_t m_refusals = 0;
  bool m_failed = false;
};

class PortalDynamicLoader : public IDynamicLoader {
  GLS_CLASS(PortalDynamicLoader)

  enum Flag : uint8_t {
    SwitchRequested = 1,
    LeftPortal = 2,
    CrossedSwitchPlane = 4,
    CrossedOtherPlane = 8,
    ResetRequested = 16,
  };
  enum StateIndex : uint32_t { StateIdle = 0, StatePreparing, StateReady, StateSwitched, StateResetting, kStateCount };
  static constexpr uint32_t kMaxReferences = 1u << 20;

  PortalDynamicLoader();
  // Unsubscribes its handlers and frees every remaining request.
  ~PortalDynamicLoader() override;
  PortalDynamicLoader(const PortalDynamicLoader&) = delete;
  PortalDynamicLoader& operator=(const PortalDynamicLoader&) = delete;

  // The loading references, Layout, StartupDivisionID, LoaderEntities, NavMeshes. All or nothing.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;

  // ---- The dynamic-loader interface.
  // Posts the loader entities' adds and registers the navigation meshes with the world.
  void Initialize(World* world) override;
  // Debug snap, one loader step, then one step of every request (finished ones are freed).
  void Update() override;
  void Shutdown(World* world) override;
  // Resets towards the startup division.
  void RequestRoots() override;
  bool IsEnabled() const override { return true; }
  // The world's older names of the same operations.
  void Start(uint32_t /*argument*/) override { RequestRoots(); }
  void Stop() override { Shutdown(m_world); }
  bool BindsNavigationMeshes() const override { return IsEnabled(); }
  // The frame's world-loader step: an enabled loader updates every frame.
  bool HasDeferredWork() const override { return IsEnabled(); }
  void RunDeferredWork() override { Update(); }

  // ---- Direct requests (the event handlers use the same rules).
  // A change the layout allows, else a reset towards the unchanged target.
  void RequestSwitch(uint32_t division);
  void RequestReset(uint32_t division);
  PortalLoadRequest* FindRequest(uint32_t unitId) const;

  // ---- Event handlers (public so a caller without the channels can deliver directly).
  void OnPortalEvent(Event* event);
  void OnSwitchPlaneEvent(Event* event);
  void OnTeleportEvent(Event* event);
  void OnDebugModeEvent(Event* event);
  // The nearest qualifying switching plane to the reference entity resets the streaming to its
  // division when that differs from the current one.
  void SnapToNearestPlane();

  // ---- State.
  int32_t GetState() const { return m_machine.GetCurrentIndex(); }
  uint8_t GetFlags() const { return m_flags.load(std::memory_order_acquire); }
  uint32_t GetCurrentDivision() const { return m_currentDivision; }
  uint32_t GetTargetDivision() const { return m_targetDivision.load(std::memory_order_acquire); }
  const EngineArray<uint32_t>& GetUnitsToLoad() const { return m_unitsToLoad; }
  const EngineArray<uint32_t>& GetUnitsToUnload() const { return m_unitsToUnload; }
  const EngineArray<PortalLoadRequest*>& GetRequests() const { return m_requests; }
  const PortalSwitchingPlane* GetSwitchPlane() const { return m_switchPlane; }
  const PortalSwitchingPlane* GetReturnPlane() const { return m_returnPlane; }
  bool IsDebugMode() const { return m_debugMode.load(std::memory_order_acquire); }
  World* GetWorld() const { return m_world; }
  void SetWorld(World* world) { m_world = world; }

  // ---- The unit source and the completion (process-wide).
  // Null restores the loading thread. Returns the previous source.
  static PortalUnitSource* SetUnitSource(PortalUnitSource* source);
  static PortalUnitSource& GetUnitSource();
  // Delivers a unit (null handle: the load failed). False when no request waits for the ticket.
  static bool CompleteLoad(uint32_t ticket, const SharedPtr& unit);

  PortalLoadingLayout Layout;
  uint32_t StartupDivisionID = 0;
  EngineArray<SharedPtr> LoaderEntities;
  EngineArray<SharedPtr> NavMeshes;

 private:
  void EnterIdle();
  void UpdateIdle();
  void EnterPreparing();
  void UpdatePreparing();
  void EnterReady();
  void UpdateReady();
  void EnterSwitched();
  void UpdateSwitched();
  void EnterResetting();
  void UpdateResetting();
  void ExitResetting();
  void PrepareUnitLists();
  void PrepareReset();
  void Cancel();
  void Commit();
  void Revert();
  bool AllSettled() const;
  // The request of the unit, created and appended when there is none (null: out of memory).
  PortalLoadRequest* FindOrCreateRequest(uint32_t unitId);
  void FreeRequests();
  // Handlers may run on the thread that broadcasts: the flags, the target and the debug switch
  // are atomic.
  void Set(uint8_t flag) { m_flags.fetch_or(flag, std::memory_order_acq_rel); }
  void Clear(uint8_t flag) { m_flags.fetch_and(static_cast<uint8_t>(~flag), std::memory_order_acq_rel); }
  bool Has(uint8_t flag) const { return (m_flags.load(std::memory_order_acquire) & flag) != 0; }
  void PostLoaderEntities(bool add);

  static const IndexedStateMachine<PortalDynamicLoader>::State kStates[kStateCount];

  World* m_world = nullptr;
  const PortalSwitchingPlane* m_switchPlane = nullptr;
  const PortalSwitchingPlane* m_returnPlane = nullptr;
  std::atomic<uint32_t> m_targetDivision{0};
  std::atomic<uint32_t> m_currentDivision{0};
  EngineArray<uint32_t> m_unitsToLoad;
  EngineArray<uint32_t> m_unitsToUnload;
  EngineArray<PortalLoadRequest*> m_requests;  // head first; one per unit id
  IndexedStateMachine<PortalDynamicLoader> m_machine;
  std::atomic<uint8_t> m_flags{0};
  std::atomic<bool> m_debugMode{false};

  EventListener m_listener;
  BoundEventFunctor<StringId("PortalEvent"), PortalDynamicLoader> m_portalHandler;
  BoundEventFunctor<StringId("PortalSwitchPlaneEvent"), PortalDynamicLoader> m_planeHandler;
  BoundEventFunctor<StringId("TeleportEntityEvent"), PortalDynamicLoader> m_teleportHandler;
  BoundEventFunctor<StringId("DynamicLoadingDebugModeEvent"), PortalDynamicLoader> m_debugHandler;
};
