#include "runtime/tessal/SortedIdArray.h"

#include "runtime/tolm/system/Settings.h"

namespace Tessal {

JobRecord** SortedIdArray::Insert(JobRecord* record, uint32_t id) {
  // The order is kept on the records' own ids: an argument that differs would misplace the record.
  if (record == nullptr || record->id != id) {
    Tolm::SetLastError(Tolm::BadParameter);
    return nullptr;
  }
  const uint32_t count = m_records.GetCount();
  uint32_t at = 0;
  while (at < count && m_records[at]->id <= id) ++at;
  return m_records.InsertAt(at, record);
}

int64_t SortedIdArray::Search(uint32_t id) const {
  uint32_t low = 0, high = m_records.GetCount();
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const uint32_t probe = m_records[middle]->id;
    if (probe == id) return middle;
    if (probe < id) low = middle + 1;
    else high = middle;
  }
  return -1;
}

JobRecord* SortedIdArray::Find(uint32_t id) const {
  const int64_t at = Search(id);
  return at >= 0 ? m_records[static_cast<uint32_t>(at)] : nullptr;
}

JobRecord* SortedIdArray::Remove(uint32_t id) {
  const int64_t at = Search(id);
  if (at < 0) return nullptr;
  JobRecord* record = m_records[static_cast<uint32_t>(at)];
  m_records.RemoveAt(static_cast<uint32_t>(at));
  return record;
}

}  // namespace Tessal
