#include "engine/world/WorldServices.h"

#include <mutex>

#include "runtime/tolm/memory/Memory.h"

namespace {
std::mutex g_factoryLock;
WorldServiceFactory g_factory;
}  // namespace

void GraphicScene::Release() {
  if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    GraphicScene* self = this;
    Tolm::Delete(self);
  }
}

void WorldServiceFactory::Install(const WorldServiceFactory& factory) {
  std::lock_guard<std::mutex> guard(g_factoryLock);
  g_factory = factory;
}

WorldServiceFactory WorldServiceFactory::Get() {
  std::lock_guard<std::mutex> guard(g_factoryLock);
  return g_factory;
}
