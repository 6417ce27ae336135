#include "system/handles/RefCounted.h"

#include "runtime/tolm/memory/Memory.h"

void RefCounted::DeleteThis() { Tolm::Delete(this); }

bool SharedRecord::Release(SharedRecord* record) {
  if (record->count.fetch_sub(1) != 1) return true;
  Free(record);
  return false;
}

void SharedRecord::Free(SharedRecord* record) {
  if (record) Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, record, nullptr);
}
