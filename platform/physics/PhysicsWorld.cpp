#include "platform/physics/PhysicsWorld.h"

namespace Platform {

void PhysicsWorld::SetEngineFlag(bool flag) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_engineFlag = flag;
  if (flag) ++m_kitOperations;  // the kit's world operation with 0 (nothing to do on the null kit)
}

}  // namespace Platform
