#include "platform/physics/PhysicsWorld.h"

#include <algorithm>

namespace Platform {

void PhysicsWorld::SetEngineFlag(bool flag) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_engineFlag = flag;
  if (flag) ++m_kitOperations;  // the kit's world operation with 0 (nothing to do on the null kit)
}

void PhysicsWorld::SetPaused(const void* entry, bool paused) {
  if (!entry) return;
  auto found = std::find(m_pausers.begin(), m_pausers.end(), entry);
  // The pause and resume hooks of the physics world have nothing to do: the list is the state.
  if (paused) {
    if (found == m_pausers.end()) m_pausers.push_back(entry);
  } else if (found != m_pausers.end()) {
    m_pausers.erase(found);
  }
}

bool PhysicsWorld::IsPausedBy(const void* entry) const {
  return entry && std::find(m_pausers.begin(), m_pausers.end(), entry) != m_pausers.end();
}

}  // namespace Platform
