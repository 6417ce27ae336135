#include "engine/core/FrameEventList.h"

#include "engine/memory/FreeMemory.h"

FrameEventLists::~FrameEventLists() {
  Shutdown();
  m_spawned.Reset();
  m_frameEvents.Reset();
  m_lock.Destroy();
}

bool FrameEventLists::StartUp() {
  Tolm::ScopedLock lock(&m_lock);
  if (!m_arena) {
    Tolm::Allocator* allocator =
        FreeMemory::SelectAllocator(sizeof(LinearAllocator), 4, FreeMemory::DefaultPool);
    m_arena = Tolm::New<LinearAllocator>(allocator, FreeMemory::Pool2);
    if (!m_arena) return false;
    m_arena->SetUp(kFrameArenaGrowthSize, kFrameArenaGrowthSize, 0);
  }
  return InitFrameArena();
}

bool FrameEventLists::InitFrameArena() {
  Tolm::ScopedLock lock(&m_lock);
  if (!m_arena) {
    Tolm::SetLastError(Tolm::NotInitialized);
    return false;
  }
  return m_arena->SetUp(kFrameArenaBlockSize, kFrameArenaGrowthSize, kFrameArenaBlockSize, FreeMemory::Pool3);
}

bool FrameEventLists::InitFrameArena(uint32_t blockSize) {
  Tolm::ScopedLock lock(&m_lock);
  if (!m_arena) {
    Tolm::SetLastError(Tolm::NotInitialized);
    return false;
  }
  return m_arena->SetUp(m_arena->InitialMinimum(), m_arena->GrowthMinimum(), blockSize, FreeMemory::Pool3);
}

void FrameEventLists::Shutdown() {
  Tolm::ScopedLock lock(&m_lock);
  if (m_flushing) return;
  FlushFrameEvents();
  Tolm::Delete(m_arena);
  m_arena = nullptr;
}

void FrameEventLists::FlushFrameEvents() {
  Tolm::ScopedLock lock(&m_lock);
  if (m_flushing) return;
  m_flushing = true;
  // Indexes are re-read after every destructor: one that spawns or builds an event appends behind
  // the cursor (possibly moving the storage), and the same pass destroys the newcomer.
  while (m_spawned.Count() != 0 || m_frameEvents.Count() != 0) {
    for (uint32_t i = 0; i < m_spawned.Count(); ++i) {
      Object* event = m_spawned[i];
      m_spawned[i] = nullptr;
      if (event) Tolm::Delete(event);
    }
    m_spawned.SetCount(0);
    for (uint32_t i = 0; i < m_frameEvents.Count(); ++i) {
      Object* event = m_frameEvents[i];
      m_frameEvents[i] = nullptr;
      if (event) event->~Object();
    }
    m_frameEvents.SetCount(0);
  }
  if (m_arena) m_arena->Reset(false);
  m_flushing = false;
}

uint32_t FrameEventLists::GetSpawnedCount() {
  Tolm::ScopedLock lock(&m_lock);
  return m_spawned.Count();
}

uint32_t FrameEventLists::GetFrameEventCount() {
  Tolm::ScopedLock lock(&m_lock);
  return m_frameEvents.Count();
}
