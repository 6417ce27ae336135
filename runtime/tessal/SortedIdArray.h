#pragma once
// Tables of records sorted by 32-bit id: task-graph stages and the engine's per-frame managers keep
// the items they process in them. Insertion is rare and linear; look-up is a binary search.
#include <atomic>
#include <cstdint>

#include "runtime/tessal/GrowableArray.h"

namespace Tessal {

class Stage;

// Head of a record kept in a sorted id table: engine records that register by id start with it.
struct JobRecord {
  Stage* stage = nullptr;         // the task-graph stage that holds the record, if any
  std::atomic<uint32_t> lock{0};  // 0 free, 1 taken
  uint32_t id = 0;
};

// Elements ascend by id (compared unsigned); records with equal ids keep their insertion order.
class SortedIdArray {
 public:
  explicit SortedIdArray(Tolm::Allocator* allocator = nullptr) : m_records(allocator) {}
  SortedIdArray(const SortedIdArray&) = delete;
  SortedIdArray& operator=(const SortedIdArray&) = delete;

  // Inserts the record after every record whose id is not greater than its own and returns the slot
  // that now holds it. id must be the record's id. Null, table unchanged, on a null record or an id
  // that is not the record's (last error BadParameter) and when the table cannot grow.
  JobRecord** Insert(JobRecord* record, uint32_t id);
  // Removes one record with the id and returns it; null (table unchanged) when there is none.
  JobRecord* Remove(uint32_t id);
  // One record with the id (any of them when several share it), or null.
  JobRecord* Find(uint32_t id) const;
  bool Contains(uint32_t id) const { return Search(id) >= 0; }

  uint32_t GetCount() const { return m_records.GetCount(); }
  uint32_t GetCapacity() const { return m_records.GetCapacity(); }
  Tolm::Allocator* GetAllocator() const { return m_records.GetAllocator(); }
  JobRecord* Get(uint32_t index) const { return index < GetCount() ? m_records[index] : nullptr; }
  JobRecord* const* begin() const { return m_records.begin(); }
  JobRecord* const* end() const { return m_records.end(); }
  // Frees the storage (the records stay with their owners).
  void Release() { m_records.Release(); }

 private:
  // Index of a record with the id, or -1.
  int64_t Search(uint32_t id) const;

  GrowableArray<JobRecord*> m_records;
};

}  // namespace Tessal
