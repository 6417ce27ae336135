#include "system/math/animation/TransformKeyBlockRef.h"

#include <cstring>
#include <utility>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/math/animation/AnimationSort.h"

namespace {
constexpr uint32_t kRecordSize = sizeof(PackedBoneTransform);
}

TransformKeyBlockRef::TransformKeyBlockRef(TransformKeyBlock* block) : block_(block) {
  const uint32_t count = block->records.Count() / kRecordSize;
  uint8_t* bytes = block->records.Data();
  if (block->swapped && count > 0) {
    for (uint32_t b = 0; b < count * kRecordSize; b += 2) std::swap(bytes[b], bytes[b + 1]);
  }
  block->swapped = 0;
  for (uint32_t i = 0; i < count; ++i) PackedBoneTransform::Sanitize(*RecordAddress(i));
}

PackedBoneTransform* TransformKeyBlockRef::RecordAddress(uint32_t i) const {
  return reinterpret_cast<PackedBoneTransform*>(block_->records.Data() + size_t(i) * kRecordSize);
}

uint32_t TransformKeyBlockRef::FindSlot(float t) const {
  const uint32_t count = KeyCount();
  bool found = false;
  uint32_t oldIndex = 0;
  float oldKey = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const float k = block_->keys[i];
    if (static_cast<double>(t) - static_cast<double>(k) > kKeyHistoryWindow) {
      if (!found) {
        found = true;
        oldIndex = i;
        oldKey = k;
        continue;
      }
      return k > oldKey ? oldIndex : i;  // the older of the two; a tie takes the second
    }
  }
  return count;
}

bool TransformKeyBlockRef::AddKey(float t, const Transform& transform) {
  BigEngineArray<float>& keys = block_->keys;
  BigEngineArray<uint8_t>& records = block_->records;
  if (currentIndex_ >= 0 && static_cast<uint32_t>(currentIndex_) < keys.Count() &&
      static_cast<double>(t) == static_cast<double>(keys[currentIndex_]))
    return false;

  const uint32_t slot = FindSlot(t);
  if (slot >= keys.Count()) {
    const uint32_t count = keys.Count();
    const uint32_t bytes = count * kRecordSize;
    if (count >= keys.Capacity()) {
      // Room for four more entries at once.
      if (!keys.Reserve(count + 4)) return false;
      if (!records.Reserve(bytes + 4 * kRecordSize)) return false;
    }
    // A block whose record storage is shorter than its keys' still gets room for this record.
    if (!records.Reserve(bytes + kRecordSize)) return false;
    keys.SetCount(count + 1);
    records.SetCount(bytes + kRecordSize);
  }
  currentIndex_ = static_cast<int32_t>(slot);
  current_ = transform;
  keys[slot] = t;
  PackedBoneTransform::Encode(transform, *RecordAddress(slot));
  return true;
}

void TransformKeyBlockRef::Bracket(float t, int32_t& lower, int32_t& upper) const {
  const uint32_t count = KeyCount();
  const float* keys = block_->keys.Data();
  if (count == 0 || keys[0] > t) {
    lower = upper = -1;
    return;
  }
  uint32_t lo = 0, hi = count;  // upper bound: the first key greater than t
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (t < keys[mid])
      hi = mid;
    else
      lo = mid + 1;
  }
  if (lo == count) {
    lower = upper = static_cast<int32_t>(count - 1);
  } else {
    upper = static_cast<int32_t>(lo);
    lower = upper - 1;
  }
}

bool TransformKeyBlockRef::Evaluate(float t, Transform& out) const {
  int32_t lower, upper;
  Bracket(t, lower, upper);
  if (lower < 0) return false;
  Transform a;
  GetRecord(static_cast<uint32_t>(lower), a);
  if (upper == lower || upper < 0) {
    out = a;
    return true;
  }
  Transform b;
  GetRecord(static_cast<uint32_t>(upper), b);
  const double k0 = block_->keys[lower];
  const double span = static_cast<double>(block_->keys[upper]) - k0;
  // Sorted keys never give an empty span; unsorted ones may, and then the lower entry stands.
  const float f = span != 0.0 ? static_cast<float>((static_cast<double>(t) - k0) / span) : 0.0f;
  out = Transform::Interpolate(a, b, f);
  return true;
}

bool TransformKeyBlockRef::SortByKey() {
  const uint32_t n = KeyCount();
  if (block_->records.Count() != n * kRecordSize) {
    Tolm::SetLastError(Tolm::Corrupted);
    return false;
  }
  if (n < 2) return true;
  uint32_t* order = static_cast<uint32_t*>(Tolm::MemAlloc(sizeof(uint32_t) * size_t(n)));
  if (!order) return false;
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  AnimationSort::SortKeyIndices(order, n, block_->keys.Data());
  for (uint32_t p = 0; p < n; ++p) {
    const uint32_t j = order[p];
    if (j == p) continue;
    std::swap(*RecordAddress(p), *RecordAddress(j));
    std::swap(block_->keys[p], block_->keys[j]);
    for (uint32_t m = p + 1; m < n; ++m)
      if (order[m] == p) order[m] = j;
  }
  Tolm::MemFree(order);
  return true;
}

bool TransformKeyBlockRef::GetCurrentKey(float& out) const {
  if (currentIndex_ < 0 || static_cast<uint32_t>(currentIndex_) >= KeyCount()) return false;
  out = block_->keys[currentIndex_];
  return true;
}

bool TransformKeyBlockRef::GetCurrentTransform(Transform& out) const {
  if (currentIndex_ < 0) return false;
  out = current_;
  return true;
}
