#pragma once
// Engine arrays of (32-bit key, value) pairs kept in ascending key order: the skeleton's index
// from bone name id to bone position, id-to-value maps that stay sorted while they grow, and
// registries of (id, owning handle) pairs, and the class registry's (class id, descriptor
// pointer) pairs (the value is templated because a pointer does not fit a u32 here). Keys compare as unsigned 32-bit numbers (0x80000000
// after 0x7FFFFFFF), or as signed ones in the signed form. Only the key takes part in the order;
// keys are unique (where a caller breaks that, Find answers with the first of the equal keys).
//
// The array is built ordered (removal moves the tail down). Look-ups are binary searches and
// allocate nothing. Growth follows the engine array; a growth that fails leaves the array as it
// was (last error set) and the operation reports it.
#include <algorithm>
#include <cstdint>

#include "system/arrays/EngineArray.h"

template <typename V>
struct KeyValuePair {
  uint32_t key;
  V value;
};

// The index layout: the value is an item's position (0 to 254) in its owner's list.
using KeyBytePair = KeyValuePair<uint8_t>;
using KeyWordPair = KeyValuePair<uint32_t>;
using IdPair = KeyWordPair;
static_assert(sizeof(KeyBytePair) == 8 && sizeof(KeyWordPair) == 8);

// The byte value that callers read as "absent"; no indexed position may be 255.
constexpr uint8_t kAbsentPosition = 255;

enum class PairInsert { Assigned, Inserted, Failed };

template <typename V, bool SignedKeys = false>
class SortedPairArray : public EngineArray<KeyValuePair<V>> {
  using Base = EngineArray<KeyValuePair<V>>;

 public:
  using Pair = KeyValuePair<V>;

  SortedPairArray() { this->SetOrdered(true); }

  const Base& GetArray() const { return *this; }

  static bool KeyLess(uint32_t a, uint32_t b) {
    if constexpr (SignedKeys)
      return int32_t(a) < int32_t(b);
    else
      return a < b;
  }

  // The first pair whose key is not less than key; End() when every key is smaller. The halving
  // step picks its half with a conditional move, so a search costs no mispredicted branches.
  Pair* LowerBound(uint32_t key) {
    Pair* first = this->Data();
    uint32_t n = this->Count();
    if (n == 0) return first;
    while (n > 1) {
      const uint32_t half = n / 2;
      first = KeyLess(first[half - 1].key, key) ? first + half : first;
      n -= half;
    }
    return first + (KeyLess(first->key, key) ? 1 : 0);
  }
  const Pair* LowerBound(uint32_t key) const { return const_cast<SortedPairArray*>(this)->LowerBound(key); }

  // True when the key is present. index always receives the position where the key is or would be
  // inserted; value is written only when the key is present (callers preset it, e.g. to 255).
  bool Find(uint32_t key, V* value, uint32_t* index) const {
    const Pair* pos = LowerBound(key);
    if (index != nullptr) *index = uint32_t(pos - this->Data());
    if (pos == this->End() || pos->key != key) return false;
    if (value != nullptr) *value = pos->value;
    return true;
  }

  // The value, or V{} when absent (which cannot be told from a stored V{}; a null descriptor
  // pointer in the registry's form).
  V FindValue(uint32_t key) const {
    V value{};
    Find(key, &value, nullptr);
    return value;
  }

  // Appends without keeping the order (the rebuild sorts afterwards); false when it cannot grow.
  bool Append(const Pair& pair) { return this->PushBack(pair) != nullptr; }

  // Inserts the pair at index (0 to count), moving the pairs from there up by one.
  Pair* InsertAt(uint32_t index, const Pair& pair, Tolm::Allocator* heap = nullptr) {
    return this->Insert(index, pair, heap);
  }

  // Changes the value of a present key, or inserts the pair where it keeps the order. A full array
  // (16,383 pairs) or no memory: nothing changes, Failed, last error set.
  PairInsert InsertOrAssign(uint32_t key, const V& value, Tolm::Allocator* heap = nullptr) {
    Pair* pos = LowerBound(key);
    if (pos != this->End() && pos->key == key) {
      pos->value = value;
      return PairInsert::Assigned;
    }
    return InsertAt(uint32_t(pos - this->Data()), Pair{key, value}, heap) != nullptr ? PairInsert::Inserted
                                                                             : PairInsert::Failed;
  }

  // Erases the key's pair (ordered erase while the array is ordered); whether it was present.
  bool Remove(uint32_t key) {
    Pair* pos = LowerBound(key);
    if (pos == this->End() || pos->key != key) return false;
    this->Erase(uint32_t(pos - this->Data()));
    return true;
  }

  // Orders the pairs by key (not stable: equal keys come out in any order).
  void SortByKey() {
    std::sort(this->begin(), this->end(), [](const Pair& a, const Pair& b) { return KeyLess(a.key, b.key); });
  }

  // Cursor over the pairs in key order: key and value of the current pair, 0 and V{} once past
  // the last one (at once on an empty array).
  class Cursor {
   public:
    explicit Cursor(const SortedPairArray& array) : m_array(&array) { Load(); }
    bool Valid() const { return m_index < m_array->Count(); }
    void Next() {
      ++m_index;
      Load();
    }
    uint32_t key = 0;
    V value{};

   private:
    void Load() {
      if (Valid()) {
        key = m_array->At(m_index).key;
        value = m_array->At(m_index).value;
      } else {
        key = 0;
        value = V{};
      }
    }
    const SortedPairArray* m_array;
    uint32_t m_index = 0;
  };
};

using SortedByteIndex = SortedPairArray<uint8_t>;
using SortedWordMap = SortedPairArray<uint32_t>;
using SignedSortedWordMap = SortedPairArray<uint32_t, true>;

// Rebuilds an index from key to list position: the storage is released, exactly `count` pairs are
// reserved, (keys[i], i) appended in list order and the array sorted. A position of 255 or more
// cannot be stored in a byte (255 reads as absent, larger ones would wrap onto other items):
// such items are left out, and the call returns false with the last error OutOfRange. False with
// the array empty when the storage cannot be had.
bool RebuildIndex(SortedByteIndex& index, const uint32_t* keys, uint32_t count);
