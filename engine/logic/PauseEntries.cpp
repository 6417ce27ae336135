#include "engine/logic/PauseEntries.h"

#include "engine/core/FrameClock.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/managed/properties/PauseInfo.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/Timer.h"

namespace PauseEntries {

namespace {

WorldAccess g_access;

// The entries whose timer freeze is in effect. The timer lock is taken inside this one, never
// the other way round.
Tolm::CriticalSection& FreezeLock() {
  static Tolm::CriticalSection lock;
  return lock;
}
EngineArray<Handle>& FreezeList() {
  static EngineArray<Handle> list;
  return list;
}

PauseInfo* InfoOf(const HandleRef& entry) { return static_cast<PauseInfo*>(static_cast<ManagedObject*>(entry.Get())); }

bool IsWorld(HandleObject* object) { return object && g_access.isWorld && g_access.isWorld(object); }

HandleObject* TargetWorld(const PauseInfo& info) {
  HandleObject* target = info.scope.Get();
  return IsWorld(target) ? target : nullptr;
}

Handle WeakOf(HandleObject* object) {
  Handle handle;
  if (object) handle.FromObject(object);
  return handle;
}

void KeepUntouched(PauseInfo& info, const EngineArray<HandleObject*>* keep) {
  if (!keep) return;
  for (HandleObject* object : *keep)
    if (object) info.AddObject(WeakOf(object));
}

bool PrepareWorldEntry(PauseInfo& info, void* world) {
  info.scope = WeakOf(static_cast<HandleObject*>(world));
  info.AddCallback(&OnEntitiesPause);
  info.AddCallback(&OnWorldsPause);
  info.AddCallback(&OnWorldClockPause);
  info.AddCallback(&OnListenersPause);
  return true;
}

struct ObjectsRequest {
  HandleObject* world;
  const EngineArray<HandleObject*>* entities;
};

bool PrepareObjectsEntry(PauseInfo& info, void* context) {
  const auto* request = static_cast<const ObjectsRequest*>(context);
  info.scope = WeakOf(request->world);
  if (IsWorld(request->world) && g_access.copyEntities) {
    EngineArray<Handle> present;
    g_access.copyEntities(request->world, present);
    for (const Handle& entity : present) {
      bool chosen = false;
      for (HandleObject* wanted : *request->entities) chosen = chosen || (wanted && wanted == entity.Get());
      if (!chosen) info.AddObject(entity);
    }
  }
  info.AddCallback(&OnEntitiesPause);
  return true;
}

bool PrepareActive(PauseInfo& info, void* keep) { return PrepareActiveWorldEntry(info, keep); }

}  // namespace

void SetWorldAccess(const WorldAccess& access) { g_access = access; }
const WorldAccess& GetWorldAccess() { return g_access; }

void Install() {
  PauseManager::WorldHooks hooks;
  hooks.pauseEntities = &OnEntitiesPause;
  hooks.pauseWorlds = &OnWorldsPause;
  hooks.prepareHeldPause = &PrepareActiveWorldEntry;
  PauseManager::SetWorldHooks(hooks);
}

Handle RegisterPausable(PauseManager& manager, HandleObject* world) {
  SharedPtr entry = manager.CreatePreparedPause(PauseManager::kKindPerObject, PauseManager::kInfinite,
                                                &PrepareWorldEntry, world);
  return Handle(entry.GetRecord());
}

Handle PauseWorldObjects(HandleObject* world, PauseManager& manager, const EngineArray<HandleObject*>& entities) {
  ObjectsRequest request{world, &entities};
  SharedPtr entry =
      manager.CreatePreparedPause(PauseManager::kKindHeld, PauseManager::kInfinite, &PrepareObjectsEntry, &request);
  return Handle(entry.GetRecord());
}

bool PrepareActiveWorldEntry(PauseInfo& entry, const void* keep) {
  HandleObject* active = g_access.activeWorld ? g_access.activeWorld() : nullptr;
  if (!active) return false;
  entry.scope = WeakOf(active);
  KeepUntouched(entry, static_cast<const EngineArray<HandleObject*>*>(keep));
  entry.AddCallback(&OnEntitiesPause);
  entry.AddCallback(&OnListenersPause);
  entry.AddCallback(&OnWorldClockPause);
  entry.AddCallback(&OnPhysicsPause);
  return true;
}

Handle PauseActiveWorld(PauseManager& manager, const EngineArray<HandleObject*>* keep, uint64_t durationMs) {
  SharedPtr entry = manager.CreatePreparedPause(PauseManager::kKindHeld, durationMs, &PrepareActive,
                                                const_cast<EngineArray<HandleObject*>*>(keep));
  return Handle(entry.GetRecord());
}

bool ApplyToNewEntity(PauseManager& manager, HandleObject* entity) {
  if (!entity) return false;
  HandleObject* world = g_access.worldOfEntity ? g_access.worldOfEntity(entity) : nullptr;
  const Handle self = WeakOf(entity);
  bool covered = false;
  // First to last: the opposite order to the manager's update.
  for (uint32_t i = 0;; ++i) {
    SharedPtr held = manager.GetActivePause(i);
    if (!held.IsSet()) break;
    PauseInfo* info = InfoOf(held);
    if (!info || info->startPending) continue;  // its start will reach the entity
    const bool covers = info->kind == PauseManager::kKindGlobal ||
                        (world != nullptr && world == info->scope.Get());
    if (!covers) continue;
    covered = true;
    if (!info->ContainsObject(self) && g_access.setEntityPaused)
      g_access.setEntityPaused(entity, Handle(held.GetRecord()), true);
  }
  return covered;
}

void ApplyToWorldEntities(const Handle& entry, bool paused, HandleObject* world) {
  PauseInfo* info = InfoOf(entry);
  if (!world && info) world = TargetWorld(*info);
  if (!IsWorld(world) || !g_access.copyEntities) return;
  EngineArray<Handle> entities;
  g_access.copyEntities(world, entities);
  for (const Handle& entity : entities) {
    if (info && info->ContainsObject(entity)) continue;
    HandleObject* object = entity.Get();
    if (object && g_access.setEntityPaused) g_access.setEntityPaused(object, entry, paused);
  }
}

void OnEntitiesPause(const Handle& entry, bool paused) {
  PauseInfo* info = InfoOf(entry);
  if (!info) return;
  if (info->kind != PauseManager::kKindGlobal) {
    ApplyToWorldEntities(entry, paused, nullptr);
    return;
  }
  if (!g_access.copyWorlds) return;
  EngineArray<Handle> worlds;
  g_access.copyWorlds(worlds);
  for (const Handle& world : worlds)
    if (HandleObject* object = world.Get()) ApplyToWorldEntities(entry, paused, object);
}

void OnWorldsPause(const Handle& entry, bool paused) {
  PauseInfo* info = InfoOf(entry);
  if (!info || !g_access.setWorldPaused) return;
  if (info->kind == PauseManager::kKindGlobal) {
    if (!g_access.copyWorlds) return;
    EngineArray<Handle> worlds;
    g_access.copyWorlds(worlds);
    for (const Handle& world : worlds)
      if (HandleObject* object = world.Get(); IsWorld(object)) g_access.setWorldPaused(object, entry, paused);
  } else if (info->kind == PauseManager::kKindPerObject) {
    if (HandleObject* world = TargetWorld(*info)) g_access.setWorldPaused(world, entry, paused);
  }
}

void OnWorldClockPause(const Handle& entry, bool paused) {
  PauseInfo* info = InfoOf(entry);
  if (!info) return;
  if (info->kind == PauseManager::kKindPerObject && g_access.setWorldClockFrozen)
    if (HandleObject* world = TargetWorld(*info)) g_access.setWorldClockFrozen(world, paused);
  SetTimersPausedByEntry(entry, paused);
}

void OnPhysicsPause(const Handle& entry, bool paused) {
  if (g_access.setTopPhysicsPaused) g_access.setTopPhysicsPaused(entry, paused);
}

void OnListenersPause(const Handle& entry, bool paused) {
  if (PauseManager* manager = PauseManager::GetInstance()) manager->BroadcastPauseRequest(entry, paused);
}

void SetTimersPausedByEntry(const Handle& entry, bool paused) {
  PauseInfo* info = InfoOf(entry);
  if (!info || (info->kind != PauseManager::kKindPerObject && info->kind != PauseManager::kKindHeld)) return;
  Tolm::ScopedLock guard(&FreezeLock());
  EngineArray<Handle>& list = FreezeList();
  if (paused && list.Find(entry) == nullptr) list.PushBack(entry);
  TimerPause::FreezeAllExcept(info->objects, paused);
  if (!paused) list.FindAndErase(entry);
  // Storage goes with the last entry (no allocation outlives the entries that needed it).
  if (list.IsEmpty()) list.Reset();
}

uint32_t GetTimerFreezeCount() {
  Tolm::ScopedLock guard(&FreezeLock());
  return FreezeList().Count();
}

}  // namespace PauseEntries
