#include "system/containers/SortedPairArray.h"

#include "runtime/tolm/system/Settings.h"

bool RebuildIndex(SortedByteIndex& index, const uint32_t* keys, uint32_t count) {
  index.Reset();
  const uint32_t indexed = count < kAbsentPosition ? count : kAbsentPosition;
  if (!index.Reserve(indexed)) return false;
  for (uint32_t i = 0; i < indexed; ++i) index.Append(KeyBytePair{keys[i], uint8_t(i)});
  index.SortByKey();
  if (indexed < count) {
    Tolm::SetLastError(Tolm::OutOfRange);
    return false;
  }
  return true;
}
