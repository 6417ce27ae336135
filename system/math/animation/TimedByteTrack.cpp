#include "system/math/animation/TimedByteTrack.h"

#include <utility>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/math/animation/AnimationSort.h"

uint32_t TimedByteTrack::FindRecordSlot(float t) const {
  const uint32_t count = keys.Count();
  bool foundStale = false;
  uint32_t staleIndex = 0;
  float staleKey = 3.4028235e38f;
  for (uint32_t i = 0; i < count; ++i) {
    if (static_cast<double>(t) - static_cast<double>(keys[i]) > kStaleAge) {
      if (!foundStale) {
        foundStale = true;
        staleIndex = i;
        staleKey = keys[i];
        continue;
      }
      // The older of the two stale samples is reused.
      return keys[i] > staleKey ? staleIndex : i;
    }
  }
  return count;
}

void TimedByteTrack::FindBracket(float t, uint32_t* previous, uint32_t* next) const {
  const uint32_t count = keys.Count();
  if (count == 0 || keys[0] > t) {
    *previous = *next = kNone;
    return;
  }
  // Upper bound: the first key strictly greater than t.
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (keys[mid] > t)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (lo == count) {
    *previous = *next = count - 1;
  } else {
    *next = lo;
    *previous = lo - 1;
  }
}

bool TimedByteTrack::SortByKey() {
  const uint32_t n = keys.Count();
  if (values.Count() != n) {
    Tolm::SetLastError(Tolm::Corrupted);  // samples must pair a value with every key
    return false;
  }
  if (n < 2) return true;
  uint32_t* order = static_cast<uint32_t*>(Tolm::MemAlloc(sizeof(uint32_t) * size_t(n)));
  if (!order) return false;
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  AnimationSort::SortKeyIndices(order, n, keys.Data());
  // Apply the permutation by swaps; the sample that was at k moves to j, so later references to k
  // now point at j.
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t j = order[k];
    if (j == k) continue;
    std::swap(values[k], values[j]);
    std::swap(keys[k], keys[j]);
    for (uint32_t m = k + 1; m < n; ++m)
      if (order[m] == k) order[m] = j;
  }
  Tolm::MemFree(order);
  return true;
}

TimedByteTrackCursor::TimedByteTrackCursor(TimedByteTrack* track) : TimedTrackCursor(track) {
  if (track) track->stateFlag = 0;
}

TimedByteTrackCursor* TimedByteTrackCursor::Create(TimedByteTrack* track) {
  return Tolm::New<TimedByteTrackCursor>(nullptr, track);
}

bool TimedByteTrackCursor::Prepare() {
  if (!track_) return false;
  return track_->SortByKey();
}

bool TimedByteTrackCursor::CurrentKey(float* out) const {
  if (currentIndex == kNone || !track_ || currentIndex >= track_->keys.Count()) return false;
  *out = track_->keys[currentIndex];
  return true;
}
