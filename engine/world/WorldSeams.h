#pragma once
// Seams: the classes of the world's other half and of world streaming that a world holds or calls
// before their own subsystems build them (the dynamic loader, the region layout manager, transition
// portals, navigation mesh managers, the terrain, the activation listener, world meta data). Each
// keeps its final name and only what the world touches; the owning subsystem grows it in place.
#include <cstdint>

#include "engine/logic/ActivateEvent.h"
#include "engine/logic/Event.h"
#include "engine/logic/EventListener.h"
#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/math/Vector.h"

class BufferedReader;
class World;

// The streaming loader of a world (grid or portal loader).
class IDynamicLoader : public ManagedObject {
  GLS_CLASS(IDynamicLoader)
  IDynamicLoader() = default;
  IDynamicLoader(const IDynamicLoader&) = delete;
  IDynamicLoader& operator=(const IDynamicLoader&) = delete;

  virtual void Initialize(World* /*world*/) {}
  virtual void Start(uint32_t /*argument*/) {}
  virtual void Stop() {}
  virtual void Reset() {}
  // Streaming starts around this position.
  virtual void SetFocus(const zovVector4& /*position*/) {}
  // The navigation-binding query.
  virtual bool BindsNavigationMeshes() const { return false; }
  // The object of the loader's first handle is present.
  virtual bool HasFirstObject() const { return false; }
  virtual bool HasDeferredWork() const { return false; }
  virtual void RunDeferredWork() {}

  // The dynamic-loader interface shared by the grid and portal loaders.
  virtual void Update() {}
  virtual void Shutdown(World* /*world*/) {}
  virtual void RequestRoots() {}
  virtual bool IsEnabled() const { return false; }
  virtual void SetEnabled(bool /*enabled*/) {}
  virtual void CancelPendingLoads() {}
  virtual bool IsIdle() const { return true; }
  virtual bool IsOutsideLoadingRange(const zovVector4& /*position*/) const { return false; }
  virtual float GetProgress() const { return 1.0f; }
  virtual void SetFocusPosition(float /*x*/, float /*y*/) {}
  virtual bool IsTriangleOutOfRange(const zovVector4& /*a*/, const zovVector4& /*b*/, const zovVector4& /*c*/) const {
    return false;
  }

  // The entities whose position matters to the loader; the first is the reference entity.
  EngineArray<Handle> LoadingReferences;
};

class RegionLayoutManager : public ManagedObject {
  GLS_CLASS(RegionLayoutManager)
  RegionLayoutManager() = default;
  RegionLayoutManager(const RegionLayoutManager&) = delete;
  RegionLayoutManager& operator=(const RegionLayoutManager&) = delete;
  virtual void Reset() {}
};

class WorldTransitionPortal : public ManagedObject {
  GLS_CLASS(WorldTransitionPortal)
  WorldTransitionPortal() = default;
  WorldTransitionPortal(const WorldTransitionPortal&) = delete;
  WorldTransitionPortal& operator=(const WorldTransitionPortal&) = delete;

  // The linked entity's id (0 when none); its position is the portal's (the entity transform is
  // the entity subsystem's: until then the stored position stands in).
  uint32_t GetLinkedEntityId() const { return LinkedEntity.IsSet() ? LinkedEntity.GetId() : 0; }
  bool HasLinkedEntity() const { return LinkedEntity.Get() != nullptr; }

  SharedPtr LinkedEntity;
  zovVector4 LinkedEntityPosition{0.0f, 0.0f, 0.0f, 1.0f};
};

class NavMeshManager : public ManagedObject {
  GLS_CLASS(NavMeshManager)
  NavMeshManager() = default;
  NavMeshManager(const NavMeshManager&) = delete;
  NavMeshManager& operator=(const NavMeshManager&) = delete;
  uint16_t Priority = 0;
};

struct Terrain {
  World* world = nullptr;
};

// The world's receiver of activation and visibility events is the logic layer's
// `ActivationEventListener` (engine/logic/ActivateEvent.h).

enum class WorldType : uint32_t { TestWorld = 0, RetailWorld = 1, LoadingWorld = 2, MenuWorld = 3, DLCWorld = 4 };

class WorldTypeMetaAttribute : public ManagedObject {
  GLS_CLASS(WorldTypeMetaAttribute)
  WorldTypeMetaAttribute() = default;
  WorldTypeMetaAttribute(const WorldTypeMetaAttribute&) = delete;
  WorldTypeMetaAttribute& operator=(const WorldTypeMetaAttribute&) = delete;
  WorldType Type = WorldType::TestWorld;
};
