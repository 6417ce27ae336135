#pragma once
// A track of one-byte values (states, flags) recorded against float time keys, and its cursor.
#include <cstdint>

#include "system/arrays/EngineArray.h"

class TimedByteTrack {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // A sample more than this many time units older than a new one may be overwritten by it.
  static constexpr double kStaleAge = 30.0;

  // The slot a sample recorded at time t takes: the older of the first two samples found that are
  // stale by then, or the count (append) when fewer than two are.
  uint32_t FindRecordSlot(float t) const;
  // The samples around t on ascending keys: previous is the last sample at or before t and next the
  // one after it; both kNone before the first sample or on an empty track, both count - 1 at or
  // after the last.
  void FindBracket(float t, uint32_t* previous, uint32_t* next) const;
  // Sorts the samples ascending by key, each value staying with its key. False (track unchanged)
  // when the value and key counts differ (last error Corrupted) or no memory for the index table
  // can be had.
  bool SortByKey();

  const float* KeysBegin() const { return keys.Data(); }
  const float* KeysEnd() const { return keys.Data() + keys.Count(); }
  uint32_t Count() const { return keys.Count(); }

  uint32_t leading = 0;  // not used by the track's own operations
  BigEngineArray<uint8_t> values;
  BigEngineArray<float> keys;  // same count as values; entry i of both is one sample
  uint8_t stateFlag = 0;       // cleared whenever a cursor is made for the track
};

class TimedTrackCursor {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  explicit TimedTrackCursor(TimedByteTrack* track) : track_(track) {}
  virtual ~TimedTrackCursor() = default;
  // Puts the track in the order its reads need.
  virtual bool Prepare() = 0;

  TimedByteTrack* GetTrack() const { return track_; }
  uint32_t currentIndex = kNone;  // sample last used

 protected:
  TimedByteTrack* track_;
};

class TimedByteTrackCursor : public TimedTrackCursor {
 public:
  explicit TimedByteTrackCursor(TimedByteTrack* track);
  // A cursor from the memory interface; null when the allocation fails. Released with Tolm::Delete.
  static TimedByteTrackCursor* Create(TimedByteTrack* track);

  // Sorts the track's samples by key.
  bool Prepare() override;
  // False while no sample has been used; else the key of the current sample.
  bool CurrentKey(float* out) const;

  uint8_t currentValue = 0;
};
