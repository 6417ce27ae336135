#include "engine/world/game/CrowdObject.h"

#include <mutex>
#include <unordered_map>

#include "engine/core/engine/WorldSnapshot.h"
#include "engine/core/game/GameSetting.h"
#include "engine/world/World.h"

namespace {

std::mutex g_crowdLock;
// World object id -> its crowd object. By id: a world destroyed without its crowd object
// detaching leaves an entry no live world can reach.
std::unordered_map<uint32_t, CrowdObject*>& CrowdObjects() {
  static std::unordered_map<uint32_t, CrowdObject*> objects;
  return objects;
}

// The crowd object of the last world of the world list.
CrowdObject* CrowdObjectOfLastWorld() {
  WorldSnapshot worlds;
  if (worlds.Take() == 0) return nullptr;
  World* last = worlds[worlds.Count() - 1];
  return last ? CrowdObject::Find(*last) : nullptr;
}

void CrowdObjectSetRadius(float radius) {
  if (CrowdObject* crowd = CrowdObjectOfLastWorld()) crowd->SetRadius(radius);
}
void CrowdObjectSetRange(float range) {
  if (CrowdObject* crowd = CrowdObjectOfLastWorld()) crowd->SetRange(range);
}

}  // namespace

CrowdObject::~CrowdObject() { Detach(); }

bool CrowdObject::AttachTo(const World& world) {
  const uint32_t id = world.GetObjectID();
  if (id == 0) return false;
  Detach();
  std::lock_guard<std::mutex> guard(g_crowdLock);
  auto [at, added] = CrowdObjects().try_emplace(id, this);
  if (!added) {
    at->second->m_worldId = 0;
    at->second = this;
  }
  m_worldId = id;
  return true;
}

void CrowdObject::Detach() {
  std::lock_guard<std::mutex> guard(g_crowdLock);
  if (m_worldId == 0) return;
  auto at = CrowdObjects().find(m_worldId);
  if (at != CrowdObjects().end() && at->second == this) CrowdObjects().erase(at);
  m_worldId = 0;
}

CrowdObject* CrowdObject::Find(const World& world) {
  std::lock_guard<std::mutex> guard(g_crowdLock);
  auto at = CrowdObjects().find(world.GetObjectID());
  return at != CrowdObjects().end() ? at->second : nullptr;
}

void CrowdObject::InstallSettingsHooks() {
  GameSetting::CrowdHooks hooks;
  hooks.setRadius = &CrowdObjectSetRadius;
  hooks.setRange = &CrowdObjectSetRange;
  GameSetting::SetCrowdHooks(hooks);
}

void CrowdObject::UninstallSettingsHooks() { GameSetting::SetCrowdHooks(GameSetting::CrowdHooks()); }
