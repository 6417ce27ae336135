#include "engine/world/WorldFrameLink.h"

#include "engine/core/frame/FrameScheduler.h"
#include "engine/logic/events/ActivateEvent.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/entities/EntityManager.h"
#include "engine/world/World.h"

namespace {
World* WorldOf(const SharedPtr& handle) { return dynamic_cast<World*>(static_cast<HandleObject*>(handle.Get())); }

WorldFrameSource g_source;
WorldCommandTargets g_targets;
}  // namespace

uint32_t WorldFrameSource::ListWorlds(const WorldSnapshot& snapshot, FrameWorld** worlds, uint32_t capacity) {
  const uint32_t count = snapshot.Count();
  for (uint32_t i = 0; i < count && i < capacity; ++i) worlds[i] = snapshot[i];
  return count;
}

void WorldFrameSource::ClearCurrentWorld() { World::ClearCurrent(); }

void WorldCommandTargets::AddToWorld(const SharedPtr& world, const SharedPtr& entity) {
  World* target = WorldOf(world);
  if (target && target->GetEntityManager()) target->GetEntityManager()->AddEntity(entity);
}

void WorldCommandTargets::RemoveFromWorld(const SharedPtr& world, const SharedPtr& entity) {
  World* target = WorldOf(world);
  if (target && target->GetEntityManager()) target->GetEntityManager()->RemoveEntity(entity);
}

void WorldCommandTargets::Attach(const SharedPtr& entity, uint32_t hierarchy, const zovMatrix44* matrix) {
  auto* child = dynamic_cast<BaseEntity*>(static_cast<HandleObject*>(entity.Get()));
  if (child) child->SetParent(BaseEntity::FindFatherById(hierarchy), matrix);
}

void WorldCommandTargets::ReleaseEntityManager(const SharedPtr& world) {
  if (World* target = WorldOf(world)) target->RemoveAllEntities();
}

namespace WorldFrameLink {

void Install() {
  if (FrameScheduler* scheduler = FrameScheduler::GetInstance(); scheduler && !scheduler->GetWorldSource())
    scheduler->SetWorldSource(&g_source);
  if (!EngineCommandQueue::GetTargets()) EngineCommandQueue::SetTargets(&g_targets);
  // Activation events travel on the world's own listener channel.
  ActivateEvent::SetChannelLookup([](ManagedObject* world) -> Channel* {
    auto* target = dynamic_cast<World*>(world);
    ActivationEventListener* listener = target ? target->GetActivationEventListener() : nullptr;
    return listener ? &listener->GetChannel() : nullptr;
  });
}

void Uninstall() {
  if (FrameScheduler* scheduler = FrameScheduler::GetInstance(); scheduler && scheduler->GetWorldSource() == &g_source)
    scheduler->SetWorldSource(nullptr);
  if (EngineCommandQueue::GetTargets() == &g_targets) EngineCommandQueue::SetTargets(nullptr);
  ActivateEvent::SetChannelLookup(nullptr);
}

WorldCommandTargets& GetTargets() { return g_targets; }

}  // namespace WorldFrameLink
