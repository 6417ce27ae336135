#pragma once
// A recorded transform track: a loaded block of packed bone transforms with one float key each, and
// the holder that appends under increasing keys, keeps a bounded history and evaluates at any key.
#include <cstdint>

#include "system/arrays/EngineArray.h"
#include "system/math/animation/PackedBoneTransform.h"

struct TransformKeyBlock {
  BigEngineArray<uint8_t> records;  // record i: bytes 16 i to 16 i + 15
  BigEngineArray<float> keys;       // key i belongs to record i
  uint8_t swapped = 0;              // non-zero while the records' 16-bit words are byte-swapped
};

class alignas(16) TransformKeyBlockRef {
 public:
  // Entries more than this many key units older than a new key may be overwritten by it.
  static constexpr double kKeyHistoryWindow = 30.0;

  // Adopts the block: words of a byte-swapped block are put in order (the flag is cleared) and every
  // record is sanitized.
  explicit TransformKeyBlockRef(TransformKeyBlock* block);
  virtual ~TransformKeyBlockRef() = default;

  // Appends the entry, or overwrites the older of the first two entries found beyond the history
  // window. False when t equals the key at the current index, or storage could not grow (last error
  // set; nothing changed).
  bool AddKey(float t, const Transform& transform);
  // The transform at t, interpolated between the entries around it; the last entry at or after the
  // last key. False before the first key. The keys must be sorted.
  bool Evaluate(float t, Transform& out) const;
  // On sorted keys: lower = upper = -1 when empty or t precedes the first key; both count - 1 at or
  // after the last; else upper is the first key above t and lower the one before.
  void Bracket(float t, int32_t& lower, int32_t& upper) const;
  // Sorts the entries by ascending key; the current index and transform stay as they are. False when
  // the record and key counts disagree (last error Corrupted) or no memory can be had.
  virtual bool SortByKey();
  // The slot AddKey would take for t.
  uint32_t FindSlot(float t) const;

  bool GetCurrentKey(float& out) const;
  bool GetCurrentTransform(Transform& out) const;
  int32_t GetCurrentIndex() const { return currentIndex_; }

  TransformKeyBlock* GetBlock() const { return block_; }
  PackedBoneTransform* RecordAddress(uint32_t i) const;
  void GetRecord(uint32_t i, Transform& out) const { PackedBoneTransform::Decode(*RecordAddress(i), out); }
  float* KeyAddress(uint32_t i) const { return block_->keys.Data() + i; }
  float GetKey(uint32_t i) const { return block_->keys[i]; }
  uint32_t KeyCount() const { return block_->keys.Count(); }
  uint32_t KeyCapacity() const { return block_->keys.Capacity(); }

 private:
  TransformKeyBlock* block_;
  int32_t currentIndex_ = -1;
  Transform current_{};
};
