#include "platform/physics/PhysicsPhantom.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/physics/PhysicsWorld.h"

namespace Platform {

namespace {
std::atomic<uint32_t> g_livePhantoms{0};
}

AabbPhantom::AabbPhantom(const float min[3], const float max[3]) { SetBox(min, max); }

void AabbPhantom::SetBox(const float min[3], const float max[3]) {
  for (int i = 0; i < 3; ++i) {
    m_min[i] = min[i];
    m_max[i] = max[i];
  }
}

void AabbPhantom::ReportOverlap(void* user, bool begin) {
  auto it = std::find(m_overlapping.begin(), m_overlapping.end(), user);
  if (begin) {
    if (it != m_overlapping.end()) return;
    m_overlapping.push_back(user);
    if (m_listener) m_listener->OnOverlapBegin(user);
  } else {
    if (it == m_overlapping.end()) return;
    m_overlapping.erase(it);
    if (m_listener) m_listener->OnOverlapEnd(user);
  }
}

AabbPhantom* AllocatePhantom(const float min[3], const float max[3]) {
  g_livePhantoms.fetch_add(1, std::memory_order_relaxed);
  return new AabbPhantom(min, max);
}

void ReleasePhantom(AabbPhantom* phantom) {
  if (!phantom) return;
  if (PhysicsWorld* world = phantom->GetWorld()) RemovePhantom(*world, phantom);
  delete phantom;
  g_livePhantoms.fetch_sub(1, std::memory_order_relaxed);
}

bool AddPhantom(PhysicsWorld& world, AabbPhantom* phantom) {
  if (!phantom) return false;
  std::lock_guard<std::mutex> guard(world.GetLock());
  if (phantom->m_world) return false;
  world.GetPhantoms().push_back(phantom);
  phantom->m_world = &world;
  return true;
}

bool RemovePhantom(PhysicsWorld& world, AabbPhantom* phantom) {
  if (!phantom) return false;
  std::lock_guard<std::mutex> guard(world.GetLock());
  if (phantom->m_world != &world) return false;
  std::vector<void*>& list = world.GetPhantoms();
  list.erase(std::remove(list.begin(), list.end(), static_cast<void*>(phantom)), list.end());
  phantom->m_world = nullptr;
  return true;
}

uint32_t GetLivePhantomCount() { return g_livePhantoms.load(std::memory_order_relaxed); }

}  // namespace Platform
