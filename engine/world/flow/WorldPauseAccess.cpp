#include "engine/world/flow/WorldPauseAccess.h"

#include "engine/core/engine/WorldSnapshot.h"
#include "engine/logic/PauseEntries.h"
#include "engine/world/World.h"
#include "engine/world/WorldRoot.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/entities/EntityManager.h"

namespace {

bool IsWorld(HandleObject* object) { return dynamic_cast<World*>(object) != nullptr; }

void CopyWorlds(EngineArray<Handle>& out) {
  // The snapshot holds owning handles, so a world removed meanwhile is still safe to name.
  WorldSnapshot snapshot;
  snapshot.Take();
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

}  // namespace

namespace WorldPauseAccess {

void Install() {
  PauseEntries::WorldAccess access = PauseEntries::GetWorldAccess();
  access.isWorld = &IsWorld;
  access.copyWorlds = &CopyWorlds;
  access.copyEntities = &CopyEntities;
  access.worldOfEntity = &WorldOfEntity;
  access.activeWorld = &ActiveWorld;
  PauseEntries::SetWorldAccess(access);
  PauseEntries::Install();
}

}  // namespace WorldPauseAccess
