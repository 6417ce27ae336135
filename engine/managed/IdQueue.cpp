#include "engine/managed/IdQueue.h"

#include <cstdio>
#include <utility>

#include "runtime/tolm/system/Settings.h"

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

void CallbackList::Append(CallbackNode* node) {
  if (!node) return;
  CallbackNode* last = &m_sentinel;
  while (last->next != &m_sentinel) last = last->next;
  node->next = &m_sentinel;
  last->next = node;
}

void CallbackList::Invoke(void* argument) {
  CallbackNode* node = m_sentinel.next;
  while (node && node->isReal) {
    CallbackNode* next = node->next;
    node->Invoke(argument);
    node = next;
  }
}

void ByteSwap64(void* bytes) {
  auto* b = static_cast<uint8_t*>(bytes);
  for (int i = 0; i < 4; ++i) std::swap(b[i], b[7 - i]);
}

void FormatFixedText(char* buffer, size_t size, const char* format, va_list args) {
  if (!buffer || size == 0) return;
  if (!format) {
    buffer[0] = '\0';
    return;
  }
  std::vsnprintf(buffer, size, format, args);
  buffer[size - 1] = '\0';
}
