#include "engine/core/tasks/ParallelItemTask.h"

#include <algorithm>

ParallelItemTask::ParallelItemTask(ItemFunction function, void* context)
    : Task(255), m_function(function), m_context(context) {
  m_job.function = &ParallelItemTask::Work;
  m_job.object = this;
}

bool ParallelItemTask::Prepare() {
  int32_t count = GetItemCount();
  m_maxWorkers.store(count < 1 ? 0 : std::min(count, m_level), std::memory_order_release);
  return count >= 1;
}

void ParallelItemTask::Update() {
  int32_t before = GetMaxWorkers();
  m_maxWorkers.store(std::min(m_level, GetItemCount()), std::memory_order_release);
  if (GetGateCount() != 0) return;  // a gated task only records its items
  TaskState state = GetState();
  if (state == TaskState::kScheduled) {
    if (GetMaxWorkers() > before) TaskQueueManager::Get().WakeAll();
  } else {
    Start();
  }
}

void ParallelItemTask::AfterTake() {
  int32_t count = GetItemCount();
  m_maxWorkers.store(count < 1 ? 0 : std::min(m_level, count), std::memory_order_release);
  if (count < 1 && GetState() == TaskState::kScheduled) TaskQueueManager::Get().Remove(this);
}

bool ParallelItemTask::TakeFirst(void** item) {
  Tolm::ScopedLock hold(&m_lock);
  if (GetWorking() >= GetMaxWorkers() || GetItemCount() < 1) return false;
  TakeItem(item);
  m_working.fetch_add(1, std::memory_order_acq_rel);
  AfterTake();
  return true;
}

bool ParallelItemTask::TakeNext(void** item) {
  Tolm::ScopedLock hold(&m_lock);
  if (GetItemCount() < 1) return false;
  TakeItem(item);
  AfterTake();
  return true;
}

void ParallelItemTask::RunOnCaller() {
  taken.fetch_add(1, std::memory_order_acq_rel);
  Work(&m_job, m_job.argument);
}

void ParallelItemTask::Work(TaskJob* job, void*) {
  auto* self = static_cast<ParallelItemTask*>(job->object);
  TaskQueueManager& manager = TaskQueueManager::Get();
  void* item = nullptr;
  if (!self->TakeFirst(&item)) {
    self->taken.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  int32_t wakeUps = manager.GetWakeUps();
  if (item) self->m_function(self->m_context, item);
  // Keep draining only until the manager wakes threads for new work.
  while (item && manager.GetWakeUps() == wakeUps && self->TakeNext(&item) && item) {
    self->m_function(self->m_context, item);
  }
  {
    Tolm::ScopedLock hold(&self->m_lock);
    if (self->m_working.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      if (self->GetState() == TaskState::kScheduled && !self->Prepare()) manager.Remove(self);
      if (self->GetState() == TaskState::kDone) self->Complete();
    }
  }
  self->taken.fetch_sub(1, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------------

void ItemArrayTask::AddItems(void* const* items, int32_t n) {
  if (n < 1) return;
  Tolm::ScopedLock hold(&m_lock);
  int32_t count = GetItemCount();
  m_items.resize(static_cast<size_t>(count));
  m_items.insert(m_items.end(), items, items + n);
  m_count.store(count + n, std::memory_order_release);
  Update();
}

void ItemArrayTask::Clear() {
  Tolm::ScopedLock hold(&m_lock);
  if (m_count.exchange(0, std::memory_order_acq_rel) == 0) return;
  m_maxWorkers.store(0, std::memory_order_release);
  if (GetState() == TaskState::kScheduled) TaskQueueManager::Get().Remove(this);
}

void ItemArrayTask::FreeItems() {
  Tolm::ScopedLock hold(&m_lock);
  if (GetItemCount() == 0) std::vector<void*>().swap(m_items);
}

bool ItemArrayTask::TakeItem(void** item) {
  int32_t index = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  *item = m_items[static_cast<size_t>(index)];
  return true;
}

// ---------------------------------------------------------------------------------------------

ItemRingTask::ItemRingTask(ItemFunction function, void* context, int32_t capacity)
    : ParallelItemTask(function, context), m_ring(static_cast<size_t>(std::max(capacity, 1)), nullptr) {}

bool ItemRingTask::Push(void* item) {
  Tolm::ScopedLock hold(&m_lock);
  if (GetItemCount() >= GetCapacity()) return false;
  m_ring[static_cast<size_t>(m_write)] = item;
  m_write = (m_write + 1) % GetCapacity();
  m_count.fetch_add(1, std::memory_order_acq_rel);
  Update();
  return true;
}

void ItemRingTask::Resize(int32_t capacity) {
  Tolm::ScopedLock hold(&m_lock);
  capacity = std::max(capacity, 1);
  if (capacity == GetCapacity()) return;
  std::vector<void*> ring(static_cast<size_t>(capacity), nullptr);
  int32_t keep = std::min(GetItemCount(), capacity);
  for (int32_t i = 0; i < keep; ++i) ring[static_cast<size_t>(i)] = m_ring[static_cast<size_t>((m_read + i) % GetCapacity())];
  m_ring.swap(ring);
  m_read = 0;
  m_write = keep % capacity;
  m_count.store(keep, std::memory_order_release);
  m_maxWorkers.store(keep < 1 ? 0 : std::min(m_level, keep), std::memory_order_release);
}

bool ItemRingTask::TakeItem(void** item) {
  *item = m_ring[static_cast<size_t>(m_read)];
  m_read = (m_read + 1) % GetCapacity();
  m_count.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}
