#pragma once
// Pause entries of one world or of chosen objects of one world, beside the pause manager's global
// pauses: what an entry pauses is fixed by the callbacks it is given when it is made, and the
// manager's update runs them (true when the entry starts, false when it ends).
//
// Kinds: 0 the whole game (PauseManager::CreateGlobalPause), 1 one world (RegisterPausable; never
// counts towards the game's paused state), 2 chosen objects of one world (PauseWorldObjects,
// PauseActiveWorld, and the manager's held pause).
//
// Older names: PauseManager::RegisterPausable -> PauseEntries::RegisterPausable,
// PauseManager::PauseWorldObjects / PauseActiveWorld / ApplyToNewEntity and the On*Pause callbacks
// -> the same names here; PauseManager::BeginCurrentPause -> PauseManager::HoldPause (made through
// PrepareActiveWorldEntry); AddListener / RemoveListener -> PauseManager::AddInstance /
// RemoveInstance; ReleaseEntry stays PauseManager::ReleaseEntry.
//
// Worlds, entities and the physics world live in the world layer above: they are reached through
// WorldAccess, which that layer installs. Without it an entry's world-bound parts do nothing while
// its timers and registered instances are still told.
#include <cstdint>

#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class PauseInfo;
class PauseManager;

namespace PauseEntries {

// The world layer's side. Every member may be left unset (that part then does nothing).
struct WorldAccess {
  // The object is a live World (or derives from it).
  bool (*isWorld)(HandleObject* object) = nullptr;
  // A weak handle of every world of the world root's list, in list order.
  void (*copyWorlds)(EngineArray<Handle>& out) = nullptr;
  // A weak handle of every entity of the world's entity list, in order.
  void (*copyEntities)(HandleObject* world, EngineArray<Handle>& out) = nullptr;
  // The world the entity is in, or null.
  HandleObject* (*worldOfEntity)(HandleObject* entity) = nullptr;
  // The world the engine is processing now, or null.
  HandleObject* (*activeWorld)() = nullptr;
  // The pause and resume hooks of the paused objects.
  void (*setEntityPaused)(HandleObject* entity, const Handle& entry, bool paused) = nullptr;
  void (*setWorldPaused)(HandleObject* world, const Handle& entry, bool paused) = nullptr;
  void (*setWorldClockFrozen)(HandleObject* world, bool frozen) = nullptr;
  // The physics world of the world stack's top world, when there is one.
  void (*setTopPhysicsPaused)(const Handle& entry, bool paused) = nullptr;
};
void SetWorldAccess(const WorldAccess& access);
const WorldAccess& GetWorldAccess();

// Makes the pause manager's global pauses and its held pause use the callbacks here (the manager
// sits below this layer and reaches them through its world hooks). Idempotent.
void Install();

// A kind-1 entry on the world, without end time: its entities, the world, the world's clock and
// the registered timers, and every registered instance. A null world still freezes the timers and
// tells the instances. Returns a weak handle (the null handle without a manager or memory).
Handle RegisterPausable(PauseManager& manager, HandleObject* world);
// A kind-2 entry on the world that pauses the given entities only: every entity of the world that
// is not in the list is left untouched; entities that join the world later are paused by it.
Handle PauseWorldObjects(HandleObject* world, PauseManager& manager, const EngineArray<HandleObject*>& entities);
// A kind-2 entry on the active world for the duration (milliseconds, ~0 for no end), leaving the
// kept objects untouched: entities, instances, the world's timers and the top world's physics.
// Without an active world nothing is made and the null handle returned.
Handle PauseActiveWorld(PauseManager& manager, const EngineArray<HandleObject*>* keep, uint64_t durationMs);
// The preparation of such an entry (the held pause is made through it): false without an active
// world. `keep` is a const EngineArray<HandleObject*>* or null.
bool PrepareActiveWorldEntry(PauseInfo& entry, const void* keep);

// An entity that has just joined a world picks up the started entries that cover it (kind 0, or
// kind 1 and 2 on its world), first to last, unless it is untouched by one. True when any covers
// it.
bool ApplyToNewEntity(PauseManager& manager, HandleObject* entity);

// The callbacks (the entry handle, and true to pause, false to resume).
void OnEntitiesPause(const Handle& entry, bool paused);
void OnWorldsPause(const Handle& entry, bool paused);
void OnWorldClockPause(const Handle& entry, bool paused);
void OnPhysicsPause(const Handle& entry, bool paused);
void OnListenersPause(const Handle& entry, bool paused);

// The entities of the world (or, given none, of the entry's target when it is a world) that the
// entry does not leave untouched get the flag.
void ApplyToWorldEntities(const Handle& entry, bool paused, HandleObject* world);

// The timer freeze of kinds 1 and 2: pausing lists the entry once and freezes every registered
// timer whose owner the entry does not leave untouched; resuming thaws them, then unlists it.
void SetTimersPausedByEntry(const Handle& entry, bool paused);
// Entries whose timer freeze is in effect.
uint32_t GetTimerFreezeCount();

}  // namespace PauseEntries
