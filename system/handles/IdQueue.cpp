#include "system/handles/IdQueue.h"

#include <utility>

IdQueue::IdQueue() : m_front(&m_listA), m_back(&m_listB) {}

IdQueue::~IdQueue() {
  Clear();
  m_lock.Destroy();
}

uint32_t IdQueue::Push(uint32_t id) {
  Tolm::ScopedLock lock(&m_lock);
  const uint32_t before = m_front->Count();
  if (!m_front->PushBack(id)) return 0xFFFFFFFFu;
  return before;
}

uint32_t IdQueue::Flush(ReleaseStep step, void* context) {
  {
    Tolm::ScopedLock lock(&m_lock);
    std::swap(m_front, m_back);
  }
  const uint32_t count = m_back->Count();
  if (step)
    for (uint32_t i = 0; i < count; ++i) step((*m_back)[i], context);
  m_back->SetCount(0);
  return count;
}

void IdQueue::Clear() {
  Tolm::ScopedLock lock(&m_lock);
  m_listA.Reset();
  m_listB.Reset();
}

uint32_t IdQueue::GetFrontCount() {
  Tolm::ScopedLock lock(&m_lock);
  return m_front->Count();
}
