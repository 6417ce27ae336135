#pragma once
// The handle manager's double-buffered queue of object ids waiting for its release step.
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"

// Ids pushed from any thread into the front list; one thread flushes: the lists are exchanged
// under the lock and the back list is released outside it, so pushes made meanwhile wait for the
// next flush.
class IdQueue {
 public:
  using ReleaseStep = void (*)(uint32_t id, void* context);

  IdQueue();
  ~IdQueue();
  IdQueue(const IdQueue&) = delete;
  IdQueue& operator=(const IdQueue&) = delete;

  // Appends under the lock; the number of ids the front list held before. 0xFFFFFFFF (nothing
  // queued, last error) when the list cannot grow.
  uint32_t Push(uint32_t id);
  // Exchanges the lists, then calls the step for every id of the new back list in order and
  // empties it (its storage stays). Returns how many were released.
  uint32_t Flush(ReleaseStep step, void* context);
  // Empties both lists and frees their storage.
  void Clear();
  uint32_t GetFrontCount();

 private:
  EngineArray<uint32_t>* m_front;
  EngineArray<uint32_t>* m_back;
  EngineArray<uint32_t> m_listA;
  EngineArray<uint32_t> m_listB;
  Tolm::CriticalSection m_lock{4096};
};
