#pragma once
// Joins the worlds to the engine's frame: the frame scheduler's world source (the world root's
// list, one snapshot per frame) and the engine command queue's targets (entities enter and leave
// worlds through their entity managers). The engine's world root installs both when it is made.
#include <cstdint>

#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/WorldSnapshot.h"
#include "engine/core/frame/FrameWorld.h"
#include "engine/world/WorldSeams.h"

class WorldFrameSource final : public FrameWorldSource {
 public:
  // The worlds of the frame's snapshot of the root's list, which keeps them alive for the frame.
  uint32_t ListWorlds(const WorldSnapshot& snapshot, FrameWorld** worlds, uint32_t capacity) override;
  void ClearCurrentWorld() override;
};

class WorldCommandTargets final : public EngineCommandTargets {
 public:
  void AddToWorld(const SharedPtr& world, const SharedPtr& entity) override;
  void RemoveFromWorld(const SharedPtr& world, const SharedPtr& entity) override;
  // A deactivated world lets go of its entities.
  void ReleaseEntityManager(const SharedPtr& world) override;
  void NavigationAdd(const SharedPtr&) override {}
  void NavigationRemove(const SharedPtr&) override {}
  void BlockAdd(const SharedPtr& world, const SharedPtr& block) override { WorldBlockCommands::RunAdd(world, block); }
  void BlockRemove(const SharedPtr& world, const SharedPtr& block) override {
    WorldBlockCommands::RunRemove(world, block);
  }
  // The deferred parent change: hierarchy is the father's object id (0 or a father no longer
  // alive: the entity is detached).
  void Attach(const SharedPtr& entity, uint32_t hierarchy, const zovMatrix44* matrix) override;
  void LoadObject(uint32_t, uint32_t) override {}
  void FlushPhysics() override {}
};

namespace WorldFrameLink {
// Installs what nobody else installed (tests may have their own); Uninstall removes only ours.
void Install();
void Uninstall();
WorldCommandTargets& GetTargets();
}  // namespace WorldFrameLink
