#pragma once
// Seams: the classes of the world's other half that a world holds or calls before their own
// subsystems build them (transition portals, navigation mesh managers, the terrain, the activation
// listener, world meta data). Each keeps its final name and only what the world touches; the
// owning subsystem grows it in place.
// The dynamic loader base and the region layout manager are complete here: world streaming
// (engine/world/streaming) derives the loaders and the layouts from them.
#include <atomic>
#include <cstdint>

#include "engine/logic/events/ActivateEvent.h"
#include "engine/logic/Event.h"
#include "engine/logic/EventListener.h"
#include "engine/managed/ManagedObject.h"
#include "engine/world/GridLayout.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/math/Vector.h"

class BufferedReader;
class World;

// The streaming loader of a world: the grid loader (engine/world/streaming) or the portal loader.
// The base holds what every loader has: the entities it streams around, the world, the spatial
// partition and its grid layout. The world and the engine step reach the loaders only through
// these operations; each loader keeps the defaults of those it does not need.
class IDynamicLoader : public ManagedObject {
  GLS_CLASS(IDynamicLoader)
  IDynamicLoader() = default;
  ~IDynamicLoader() override;
  IDynamicLoader(const IDynamicLoader&) = delete;
  IDynamicLoader& operator=(const IDynamicLoader&) = delete;

  // The entity list (u32 count, then one reference each), the grid layout, then the partition
  // reference. A refused layout or list stops the read.
  bool SerializeProperties(BufferedReader& reader) override;
  // Copies the entity list, the world pointer (retargeted when the world is cloned in the same
  // scope), the layout and the partition; the flags stay the target's own.
  Object* Clone(Object* target) const override;
  // Releases the partition; the entity list and the world stay.
  void Finalize() override;

  // A handle of the list resolves to entity (a null entity matches a handle whose object is gone).
  bool ContainsEntity(const HandleObject* entity) const;
  World* GetWorld() const { return m_world; }

  // ---- Loader operations.
  virtual void Initialize(World* /*world*/) {}
  // Once per frame, by the frame's loader step.
  virtual void Update() {}
  virtual void Shutdown(World* /*world*/) {}
  virtual void RequestRoots() {}
  // Start (argument 0): nothing in the base.
  virtual void Start(uint32_t /*argument*/) {}
  virtual bool IsEnabled() const { return false; }
  virtual void SetEnabled(bool /*enabled*/) {}
  virtual void CancelPendingLoads() {}
  // Nothing is left to load around the focus.
  virtual bool IsIdle() const { return true; }
  virtual bool IsOutsideLoadingRange(const zovVector4& /*position*/) const { return false; }
  virtual float GetProgress() const { return 1.0f; }
  // The world may be shown: the game flow waits for this before it leaves the loading screen.
  // Ready once nothing is left to load around the focus.
  virtual bool IsReady() const { return IsIdle(); }
  // Set by the game flow while the loading screen shows this world (any thread reads it).
  void SetLoadingFlag(bool loading) { m_loadingFlag.store(loading, std::memory_order_release); }
  bool GetLoadingFlag() const { return m_loadingFlag.load(std::memory_order_acquire); }
  virtual void SetFocusPosition(float /*x*/, float /*y*/) {}
  virtual bool IsTriangleOutOfRange(const zovVector4& /*a*/, const zovVector4& /*b*/, const zovVector4& /*c*/) const {
    return false;
  }
  // What the world calls: stop streaming (before it detaches), its reset pass, the focus of a
  // portal it binds, and whether the loader binds navigation meshes itself.
  virtual void Stop() {}
  virtual void Reset() {}
  virtual void SetFocus(const zovVector4& position) { SetFocusPosition(position.x, position.y); }
  virtual bool BindsNavigationMeshes() const { return false; }
  // The first entity of the list resolves.
  virtual bool HasFirstObject() const;
  // The frame's loader step: runs Update while the loader has work.
  virtual bool HasDeferredWork() const { return false; }
  virtual void RunDeferredWork() { Update(); }

  // ---- Engine-wide switches (left to the streaming side how they are kept).
  // The mission manager and the pre-game menus pause streaming for every world.
  static void SetStreamingPaused(bool paused);
  static bool IsStreamingPaused();
  // The start-up loading step's switch; a new grid streamer starts enabled or not from it.
  static void SetDynamicLoadingEnabled(bool enabled);
  static bool IsDynamicLoadingEnabled();

  EngineArray<Handle> LoadingReferences;
  SharedPtr Grid;
  GridLayout Layout;
  // Set when the world attaches its spatial partition to the loader.
  bool Attached = false;
  bool SecondFlag = true;

 protected:
  World* m_world = nullptr;

 private:
  std::atomic<bool> m_loadingFlag{false};
};

// The engine command queue's block commands (a streamed cell's objects entering or leaving a
// world) run what world streaming installs here; nothing until it does.
namespace WorldBlockCommands {
using Hook = void (*)(const SharedPtr& world, const SharedPtr& block);
void Install(Hook add, Hook remove);
void RunAdd(const SharedPtr& world, const SharedPtr& block);
void RunRemove(const SharedPtr& world, const SharedPtr& block);
}  // namespace WorldBlockCommands

// A cell found by a region layout: the cell's data (null when its handle does not resolve), the
// cell, the packed triangle id (shape index << 16 | triangle) and a float (0 for containment).
class RegionCell;
class RegionCellData;
struct RegionCellHit {
  RegionCellData* data = nullptr;
  RegionCell* cell = nullptr;
  uint32_t triangle = 0;
  float value = 0.0f;
};
struct RegionCellDistance {
  RegionCellData* data = nullptr;
  RegionCell* cell = nullptr;
  float distance = 0.0f;
};

// What the layout manager asks of a region layout (world streaming implements it).
class RegionLayoutQueries {
 public:
  virtual bool FindCell(const zovVector4& position, RegionCellHit& out) = 0;
  virtual bool QueryCells(const zovVector4& position, EngineArray<RegionCellDistance>& out, float radius) = 0;
  virtual void SetCandidates(const EngineArray<RegionCell*>& cells) = 0;
  virtual void ClearCandidates() = 0;
  virtual void NotifyCellUserData() = 0;

 protected:
  ~RegionLayoutQueries() = default;
};

// The world's region maps, found by the class id of their kind.
class RegionLayoutManager : public ManagedObject {
  GLS_CLASS(RegionLayoutManager)
  static constexpr uint32_t kMaxRegions = EngineArray<SharedPtr>::MaxCount();
  RegionLayoutManager() = default;
  RegionLayoutManager(const RegionLayoutManager&) = delete;
  RegionLayoutManager& operator=(const RegionLayoutManager&) = delete;

  // u32 count, then one reference per layout.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;
  virtual void Reset() {}

  // The last layout in Regions whose reference resolves and whose class is classId; null if none.
  ManagedObject* FindLayout(uint32_t classId) const;
  bool FindCell(uint32_t classId, const zovVector4& position, RegionCellHit& out) const;
  bool QueryCells(uint32_t classId, const zovVector4& position, EngineArray<RegionCellDistance>& out,
                  float radius) const;
  void SetCrowdCandidates(const EngineArray<RegionCell*>& cells) const;
  void ClearCrowdCandidates() const;
  // Every cell's user data of every layout gets its notification (the world's refresh step).
  void NotifyCellUserData() const;

  EngineArray<SharedPtr> Regions;
};

class WorldTransitionPortal : public ManagedObject {
  GLS_CLASS(WorldTransitionPortal)
  WorldTransitionPortal() = default;
  WorldTransitionPortal(const WorldTransitionPortal&) = delete;
  WorldTransitionPortal& operator=(const WorldTransitionPortal&) = delete;

  // The linked entity's id (0 when none); its position is the portal's.
  uint32_t GetLinkedEntityId() const { return LinkedEntity.IsSet() ? LinkedEntity.GetId() : 0; }
  bool HasLinkedEntity() const { return LinkedEntity.Get() != nullptr; }
  // The linked entity's world position; (0, 0, 0) when the handle does not resolve on this thread.
  // Computed, never stored.
  zovVector3 GetLinkedEntityPosition() const;

  SharedPtr LinkedEntity;
};

class NavMeshManager : public ManagedObject {
  GLS_CLASS(NavMeshManager)
  NavMeshManager() = default;
  NavMeshManager(const NavMeshManager&) = delete;
  NavMeshManager& operator=(const NavMeshManager&) = delete;
  // The manager's navigation mesh joins or leaves the world (a streamed cell's block entering or
  // leaving it); the AI subsystem fills these in.
  virtual void AttachNavMesh(World* /*world*/) {}
  virtual void DetachNavMesh() {}
  uint16_t Priority = 0;
};

struct Terrain {
  World* world = nullptr;
};

// The world's receiver of activation and visibility events is the logic layer's
// `ActivationEventListener` (engine/logic/events/ActivateEvent.h).

enum class WorldType : uint32_t { TestWorld = 0, RetailWorld = 1, LoadingWorld = 2, MenuWorld = 3, DLCWorld = 4 };

class WorldTypeMetaAttribute : public ManagedObject {
  GLS_CLASS(WorldTypeMetaAttribute)
  WorldTypeMetaAttribute() = default;
  WorldTypeMetaAttribute(const WorldTypeMetaAttribute&) = delete;
  WorldTypeMetaAttribute& operator=(const WorldTypeMetaAttribute&) = delete;
  WorldType Type = WorldType::TestWorld;
};
