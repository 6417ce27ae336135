#include "engine/world/flow/WorldPauseAccess.h"

#include "engine/core/Component.h"
#include "engine/core/engine/WorldSnapshot.h"
#include "engine/logic/PauseEntries.h"
#include "engine/world/World.h"
#include "engine/world/WorldRoot.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/entities/EntityManager.h"
#include "platform/physics/PhysicsWorld.h"

namespace {

bool IsWorld(HandleObject* object) { return dynamic_cast<World*>(object) != nullptr; }

void CopyWorlds(EngineArray<Handle>& out) {
  // The snapshot holds owning handles, so a world removed meanwhile is still safe to name.
  WorldSnapshot snapshot;
  WorldRoot::SnapshotWorlds(snapshot);
  for (World* world : snapshot) {
    Handle handle;
    handle.FromObject(world);
    out.PushBack(handle);
  }
  snapshot.Release();
}

void CopyEntities(HandleObject* object, EngineArray<Handle>& out) {
  auto* world = dynamic_cast<World*>(object);
  EntityManager* entities = world ? world->GetEntityManager() : nullptr;
  if (!entities) return;
  EngineArray<SharedPtr> owned;
  if (!entities->CopyEntityHandles(owned)) return;
  for (const SharedPtr& entity : owned) out.PushBack(Handle(entity.GetRecord()));
}

HandleObject* WorldOfEntity(HandleObject* object) {
  auto* entity = dynamic_cast<Entity*>(object);
  return entity ? entity->GetWorld() : nullptr;
}

// The world the engine processes; the root names one only while it steps or resets a world, so
// outside those the game world stands in (a system pause then still holds the game's world).
HandleObject* ActiveWorld() {
  if (World* processing = WorldRoot::GetProcessingWorld()) return processing;
  return WorldRoot::GetCurrentWorld();
}

void SetEntityPaused(HandleObject* object, const Handle& entry, bool paused) {
  auto* entity = dynamic_cast<Entity*>(object);
  if (!entity) return;
  for (uint32_t i = 0; i < entity->Components.Count(); ++i)
    if (Component* component = entity->Components[i]) component->SetPaused(entry, paused);
}

void SetWorldPaused(HandleObject* object, const Handle& entry, bool paused) {
  if (auto* world = dynamic_cast<World*>(object)) world->SetPaused(entry, paused);
}

void SetWorldClockFrozen(HandleObject* object, bool frozen) {
  auto* world = dynamic_cast<World*>(object);
  if (!world) return;
  if (frozen) {
    world->FreezeClock();
  } else {
    world->ThawClock();
  }
}

// The top world may change while an entry runs: its resume reaches every listed world whose
// physics world it paused, or the one it paused would stay paused for good.
void SetTopPhysicsPaused(const Handle& entry, bool paused) {
  const void* record = entry.GetRecord();
  if (!record) return;
  if (paused) {
    World* top = WorldRoot::GetTopWorld();
    if (Platform::PhysicsWorld* physics = top ? top->GetPhysicsWorld() : nullptr) physics->SetPaused(record, true);
    return;
  }
  WorldSnapshot snapshot;
  WorldRoot::SnapshotWorlds(snapshot);
  for (World* world : snapshot)
    if (Platform::PhysicsWorld* physics = world->GetPhysicsWorld(); physics && physics->IsPausedBy(record))
      physics->SetPaused(record, false);
  snapshot.Release();
}

}  // namespace

namespace WorldPauseAccess {


void Install() {
  PauseEntries::WorldAccess access = PauseEntries::GetWorldAccess();
  access.isWorld = &IsWorld;
  access.copyWorlds = &CopyWorlds;
  access.copyEntities = &CopyEntities;
  access.worldOfEntity = &WorldOfEntity;
  access.activeWorld = &ActiveWorld;
  access.setEntityPaused = &SetEntityPaused;
  access.setWorldPaused = &SetWorldPaused;
  access.setWorldClockFrozen = &SetWorldClockFrozen;
  access.setTopPhysicsPaused = &SetTopPhysicsPaused;
  PauseEntries::SetWorldAccess(access);
  PauseEntries::Install();
}

}  // namespace WorldPauseAccess
