#include "platform/physics/PhysicsRecord.h"

#include <algorithm>
#include <mutex>

#include "platform/physics/PhysicsWorld.h"

namespace Platform {

void PhysicsRecord::AddReference() {
  if (!world) {
    ++references;
    return;
  }
  std::lock_guard<std::mutex> guard(world->GetLock());
  ++references;
}

bool PhysicsRecord::RemoveReference() {
  if (!world) {
    if (references) --references;
    return false;
  }
  std::lock_guard<std::mutex> guard(world->GetLock());
  if (references) --references;
  if (references != 0 || pendingRemoval) return false;
  std::vector<void*>& bodies = world->GetBodies();
  bodies.erase(std::remove(bodies.begin(), bodies.end(), static_cast<void*>(this)), bodies.end());
  world = nullptr;
  return true;
}

bool PhysicsRecord::IsCollectedBy(uint32_t layerMask) const {
  if ((layerMask & (1u << GetLayer5())) == 0) return false;
  for (int i = 0; i < 3; ++i)
    if (boxMax[i] - boxMin[i] > kMinExtent) return true;
  return false;
}

}  // namespace Platform
