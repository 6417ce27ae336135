#pragma once
// Tasks whose work is a list of independent items: up to the task's level of task threads take
// items at once; the last worker to leave an emptied task completes it.
#include <cstdint>
#include <vector>

#include "engine/core/tasks/Task.h"

class ParallelItemTask : public Task {
 public:
  using ItemFunction = void (*)(void* context, void* item);

  ParallelItemTask(ItemFunction function, void* context);
  TaskJob* GetJob() override { return &m_job; }
  bool Prepare() override;
  int32_t GetItemCount() const { return m_count.load(std::memory_order_acquire); }
  // Runs the worker routine on the calling thread, as a task thread would.
  void RunOnCaller();

 protected:
  // Under the task's lock. First raises Working; both answer false when no item is left.
  virtual bool TakeItem(void** item) = 0;
  bool TakeFirst(void** item);
  bool TakeNext(void** item);
  // After n items were added, under the task's lock: let more workers in or start the task.
  void Update();
  void AfterTake();
  static void Work(TaskJob* job, void* argument);

  std::atomic<int32_t> m_count{0};
  ItemFunction m_function;
  void* m_context;
};

// Items filled for one run and drained, last first.
class ItemArrayTask : public ParallelItemTask {
 public:
  ItemArrayTask(ItemFunction function, void* context) : ParallelItemTask(function, context) {}
  void AddItems(void* const* items, int32_t n);
  // Drops the items; a Scheduled task is taken off its queue and marked Done.
  void Clear();
  // Frees the item storage (the count must be 0).
  void FreeItems();

 protected:
  bool TakeItem(void** item) override;

 private:
  std::vector<void*> m_items;
};

// A bounded queue that producers feed while workers drain it, oldest first.
class ItemRingTask : public ParallelItemTask {
 public:
  ItemRingTask(ItemFunction function, void* context, int32_t capacity);
  // False (and nothing changed) when the ring is full.
  bool Push(void* item);
  // Keeps as many queued items, oldest first, as the new capacity holds.
  void Resize(int32_t capacity);
  int32_t GetCapacity() const { return static_cast<int32_t>(m_ring.size()); }

 protected:
  bool TakeItem(void** item) override;

 private:
  std::vector<void*> m_ring;
  int32_t m_write = 0;
  int32_t m_read = 0;
};
