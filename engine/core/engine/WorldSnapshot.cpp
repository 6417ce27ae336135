#include "engine/core/engine/WorldSnapshot.h"

#include <atomic>

namespace {
std::atomic<WorldSnapshot::Source> g_source{nullptr};
}

void WorldSnapshot::SetSource(Source source) { g_source.store(source, std::memory_order_release); }
WorldSnapshot::Source WorldSnapshot::GetSource() { return g_source.load(std::memory_order_acquire); }

uint32_t WorldSnapshot::Take() {
  Release();
  if (Source source = GetSource()) source(*this);
  return Count();
}

void WorldSnapshot::Release() {
  m_worlds.Clear();
  m_owners.Clear();
  m_version = 0;
}

bool WorldSnapshot::Append(World* world, const SharedPtr& owner) {
  if (!m_owners.PushBack(owner)) return false;
  if (!m_worlds.PushBack(world)) {
    m_owners.Erase(m_owners.Count() - 1);
    return false;
  }
  return true;
}
