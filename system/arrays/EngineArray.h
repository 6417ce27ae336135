#pragma once
// The engine array: the growable array of every engine class. A data pointer and one packed
// header word (count, capacity and flags), with storage from the runtime's memory interface.
//
// Header word of EngineArray:
//   bits 0-13   count      live elements, 0 to 16,383
//   bits 14-27  capacity   element slots at data, 0 to 16,383
//   bit  28     ordered    erase keeps the order of the rest (clear: the last element fills the hole)
//   bit  29     owns storage   data came from the memory interface and is freed by the array
//   bit  30     owns elements  clearing and destruction run the element destructors
//   bit  31     reserved   kept as it is by every operation
//   default 0x60000000.
// Capacity word of BigEngineArray (the count is a full word of its own):
//   bits 0-28 capacity, bit 29 spare (cleared by the constructor, kept by everything else),
//   bit 30 owns storage, bit 31 owns elements; default 0xC0000000. Removal always moves the tail.
//
// Older names for the same header bits and operations, and what they are here:
//   bit 28 "flag of the caller" / "user flag" / "sorted" / "ordered"   -> IsOrdered, SetOrdered
//     (GetUserFlag, SetUserFlag, MakeSorted, IsSorted)
//   bit 29 "owns storage" / "ownsBuffer"                               -> OwnsStorage
//   large array's bit 31 "high flag" (GetHighFlag)                     -> BigEngineArray::OwnsElements
//   EngineArray29                                                      -> BigEngineArray
//   GetCount, GetCapacity                                              -> Count, Capacity
//   Begin, Range                                                       -> Data, begin()/end()
//   ElementAt                                                          -> At, operator[]
//   ClearCount                                                         -> SetCount(0)
//   ReserveAtLeast, Reallocate, Reserve56/96, typed reserve            -> Reserve
//   Resize(n, size, heap) without construction                         -> ResizeUninitialized
//   ClearAndReserve                                                    -> Clear, then Reserve
//   ReleaseStorage, clear to no storage                                -> Reset
//   Attach(p, n), view installation                                    -> SetBuffer(p, n, n, false, false)
//   FreeStorage (large array)                                          -> Free
//   InsertSlot, InsertAt, InsertGap                                    -> Insert, InsertRange
//   PushBackUInt32/Float/Vector3, PushBack20, EmplaceBack(UInt32),
//   PushBackOnHeap                                                     -> PushBack
//   AddUnique                                                          -> PushBackUnique
//   EraseAt                                                            -> Erase
//   Remove(value), EraseFirstEqual                                     -> FindAndErase
//   Contains                                                           -> Find (non-null)
//   DeleteAllKeepStorage                                               -> DeleteAll(false)
//   CopyConstruct                                                      -> the copy constructor
//   UninitializedCopy                                                  -> CopyConstructRange (ElementRange.h)
//
// Element kinds follow from the type: a trivially copyable type is plain (moved and copied as
// bytes, never destroyed); any other type is constructed (copy-constructed into fresh slots,
// assigned when it moves inside the storage, destroyed when it leaves it). On growth a constructed
// element moves into its new slot when it has a move constructor (a record that owns a pointer
// transfers it; nothing is deleted twice) and is copied otherwise; every new slot is built before
// any old element is destroyed, so a counted element never gives up its last reference.
//
// Failures: an operation that would need storage it cannot get (no memory, or a capacity beyond
// the field: 16,383 here, 2^29 - 1 for the large array) leaves the array exactly as it was,
// reports false or null and sets the calling thread's last error (OutOfMemory or OutOfRange).
// Index arguments of Insert and the removals are checked (OutOfRange); At and operator[] are not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/tolm/memory/Memory.h"

namespace Tolm {
class Allocator;
}

namespace EngineArrayDetail {

constexpr uint32_t kCountMask = 0x00003FFFu;
constexpr uint32_t kCapacityShift = 14;
constexpr uint32_t kCapacityMask = 0x0FFFC000u;
constexpr uint32_t kOrdered = 0x10000000u;
constexpr uint32_t kOwnsStorage = 0x20000000u;
constexpr uint32_t kOwnsElements = 0x40000000u;
constexpr uint32_t kReserved = 0x80000000u;
constexpr uint32_t kDefaultHeader = 0x60000000u;
constexpr uint32_t kMaxCount = 16383;

constexpr uint32_t kBigCapacityMask = 0x1FFFFFFFu;
constexpr uint32_t kBigSpare = 0x20000000u;
constexpr uint32_t kBigOwnsStorage = 0x40000000u;
constexpr uint32_t kBigOwnsElements = 0x80000000u;
constexpr uint32_t kBigDefaultWord = 0xC0000000u;
constexpr uint32_t kBigMaxCount = kBigCapacityMask;

// Growth rules: +4 below 24, else x1.333 (the single-precision constant) truncated; the large
// array +4 below 16, else x1.5 truncated. The result may exceed what the field holds; the
// callers refuse such a capacity.
uint32_t NextCapacity(uint32_t capacity);
uint32_t BigNextCapacity(uint32_t capacity);

// Raw storage for count elements (allocation kind "Alloc") from the allocator chosen for the
// request and heap (null heap: the default container heap; see AllocatorSelector.h). Null, with the last error set, on
// exhaustion or when the byte size wraps.
void* AllocElements(size_t count, size_t elementSize, size_t alignment, Tolm::Allocator* heap);
// Releases storage (kind "Free") to the allocator that owns the address. Null does nothing.
void FreeElements(void* data);
// Sets the last error for a request beyond the field (OutOfRange) and returns false.
bool RefuseCapacity();
bool RefuseIndex();

template <typename T>
inline constexpr bool kIsPlain = std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>;

// Element equality for the searches: plain values compare as bytes (floats by their bits), any
// other type by its operator==.
template <typename T>
bool Equal(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T> || (kIsPlain<T> && std::has_unique_object_representations_v<T>))
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  else
    return a == b;
}

struct SmallHeader {
  using Word = uint32_t;
  static constexpr uint32_t kMaxCapacity = kMaxCount;
  uint32_t word = kDefaultHeader;

  uint32_t Count() const { return word & kCountMask; }
  void SetCount(uint32_t n) { word = (word & ~kCountMask) | (n & kCountMask); }
  uint32_t Capacity() const { return (word & kCapacityMask) >> kCapacityShift; }
  bool OwnsStorage() const { return (word & kOwnsStorage) != 0; }
  bool OwnsElements() const { return (word & kOwnsElements) != 0; }
  bool IsOrdered() const { return (word & kOrdered) != 0; }
  // Rewrites bits 0-27, 29 and 30; keeps the ordered bit and bit 31.
  void Install(uint32_t count, uint32_t capacity, bool ownsStorage, bool ownsElements) {
    word = (word & (kOrdered | kReserved)) | (count & kCountMask) | ((capacity << kCapacityShift) & kCapacityMask) |
           (ownsStorage ? kOwnsStorage : 0u) | (ownsElements ? kOwnsElements : 0u);
  }
  void ClearCapacity() { word &= ~kCapacityMask; }
  static uint32_t Next(uint32_t capacity) { return NextCapacity(capacity); }
};

struct BigHeader {
  static constexpr uint32_t kMaxCapacity = kBigMaxCount;
  uint32_t count = 0;
  uint32_t word = kBigDefaultWord;

  uint32_t Count() const { return count; }
  void SetCount(uint32_t n) { count = n; }
  uint32_t Capacity() const { return word & kBigCapacityMask; }
  bool OwnsStorage() const { return (word & kBigOwnsStorage) != 0; }
  bool OwnsElements() const { return (word & kBigOwnsElements) != 0; }
  static constexpr bool IsOrdered() { return true; }  // removal always moves the tail down
  void Install(uint32_t n, uint32_t capacity, bool ownsStorage, bool ownsElements) {
    count = n;
    word = (word & kBigSpare) | (capacity & kBigCapacityMask) | (ownsStorage ? kBigOwnsStorage : 0u) |
           (ownsElements ? kBigOwnsElements : 0u);
  }
  void ClearCapacity() { word &= ~kBigCapacityMask; }
  static uint32_t Next(uint32_t capacity) { return BigNextCapacity(capacity); }
};

// The operations shared by both layouts. Header decides the fields, the growth rule, the limit
// and whether removal honours an ordered flag.
template <typename T, typename Header>
class ArrayCore {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  static constexpr bool kPlain = kIsPlain<T>;

  ArrayCore() = default;
  ~ArrayCore() {
    DestroyLive();
    Free();
  }
  ArrayCore(const ArrayCore&) = delete;
  ArrayCore& operator=(const ArrayCore&) = delete;

  // Accessors: never allocate, never check.
  T* Data() { return m_data; }
  const T* Data() const { return m_data; }
  T* End() { return m_data + Count(); }
  const T* End() const { return m_data + Count(); }
  T* begin() { return m_data; }
  T* end() { return End(); }
  const T* begin() const { return m_data; }
  const T* end() const { return End(); }
  T& At(uint32_t i) { return m_data[i]; }
  const T& At(uint32_t i) const { return m_data[i]; }
  T& operator[](uint32_t i) { return m_data[i]; }
  const T& operator[](uint32_t i) const { return m_data[i]; }
  T& Back() { return m_data[Count() - 1]; }
  const T& Back() const { return m_data[Count() - 1]; }
  uint32_t Count() const { return m_header.Count(); }
  uint32_t Capacity() const { return m_header.Capacity(); }
  bool IsEmpty() const { return Count() == 0; }
  bool OwnsStorage() const { return m_header.OwnsStorage(); }
  bool OwnsElements() const { return m_header.OwnsElements(); }
  uint32_t IndexOf(const T* element) const { return static_cast<uint32_t>(element - m_data); }
  uint32_t NextCapacity() const { return Header::Next(Capacity()); }
  static constexpr uint32_t ElementSize() { return sizeof(T); }
  static constexpr uint8_t ElementAlignment() { return alignof(T); }
  static constexpr uint32_t MaxCount() { return Header::kMaxCapacity; }

  // Count only (the small array keeps the low 14 bits of n); nothing constructed or destroyed.
  void SetCount(uint32_t n) { m_header.SetCount(n); }

  // Grows the storage to exactly n slots when the capacity is below n; never shrinks. Storage that
  // the array does not own (inline or a view) is left alone; the new storage is owned.
  bool Reserve(uint32_t n, Tolm::Allocator* heap = nullptr) {
    if (Capacity() >= n) return true;
    return Grow(n, heap, Count(), [](T*) {});
  }

  // Reserve, then the count becomes n; plain elements only (new slots are not initialised).
  bool ResizeUninitialized(uint32_t n, Tolm::Allocator* heap = nullptr) requires kIsPlain<T> {
    if (!Reserve(n, heap)) return false;
    m_header.SetCount(n);
    return true;
  }

  // New slots default-initialised (plain types keep their bytes unless the type has defaults);
  // shrinking destroys the surplus (when the array owns its elements) and keeps the storage.
  bool Resize(uint32_t n, Tolm::Allocator* heap = nullptr) {
    uint32_t count = Count();
    if (n <= count) {
      DestroyTail(n);
      return true;
    }
    if (!Reserve(n, heap)) return false;
    for (uint32_t i = count; i < n; ++i) ::new (static_cast<void*>(m_data + i)) T;
    m_header.SetCount(n);
    return true;
  }

  // As Resize, the new slots copies of fill (which may be an element of this array).
  bool Resize(uint32_t n, const T& fill, Tolm::Allocator* heap = nullptr) {
    uint32_t count = Count();
    if (n <= count) {
      DestroyTail(n);
      return true;
    }
    if (Capacity() < n) {
      T copy(fill);
      if (!Reserve(n, heap)) return false;
      return FillTail(count, n, copy);
    }
    return FillTail(count, n, fill);
  }

  // Appends a copy of value (which may be an element of this array); the new element, or null when
  // the array could not grow.
  T* PushBack(const T& value, Tolm::Allocator* heap = nullptr) { return Emplace(heap, value); }
  T* PushBack(T&& value, Tolm::Allocator* heap = nullptr) { return Emplace(heap, std::move(value)); }

  // Inserts a copy of value before index (index <= count); the new element or null.
  T* Insert(uint32_t index, const T& value, Tolm::Allocator* heap = nullptr) {
    uint32_t count = Count();
    if (index > count) return RefuseIndex(), nullptr;
    if (index == count) return PushBack(value, heap);
    if (Contains(&value)) {
      T copy(value);
      return InsertOwned(index, std::move(copy), heap);
    }
    return InsertOwned(index, value, heap);
  }
  T* Insert(uint32_t index, T&& value, Tolm::Allocator* heap = nullptr) {
    uint32_t count = Count();
    if (index > count) return RefuseIndex(), nullptr;
    if (index == count) return PushBack(std::move(value), heap);
    if (Contains(&value)) {
      T moved(std::move(value));
      return InsertOwned(index, std::move(moved), heap);
    }
    return InsertOwned(index, std::move(value), heap);
  }

  // Inserts copies of [first, last) before index; grows to exactly count + k when needed.
  bool InsertRange(uint32_t index, const T* first, const T* last, Tolm::Allocator* heap = nullptr);

  // Removal honouring the ordered flag; the address of slot index afterwards (End() when the last
  // element was removed), or null for an index not below the count.
  T* Erase(uint32_t index) { return m_header.IsOrdered() ? RemoveAt(index) : RemoveAtSwap(index); }
  // The last element fills the hole.
  T* RemoveAtSwap(uint32_t index);
  // The tail moves down one slot.
  T* RemoveAt(uint32_t index);

  T* Find(const T& value) {
    T* p = m_data;
    T* e = End();
    if constexpr (std::is_integral_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>) {
      // Four compares per step: the scan of a long id list is the common search.
      const T v = value;
      for (; e - p >= 4; p += 4) {
        if (p[0] == v) return p;
        if (p[1] == v) return p + 1;
        if (p[2] == v) return p + 2;
        if (p[3] == v) return p + 3;
      }
    }
    for (; p != e; ++p)
      if (Equal(*p, value)) return p;
    return nullptr;
  }
  const T* Find(const T& value) const { return const_cast<ArrayCore*>(this)->Find(value); }
  // Erases the first equal element (honouring the ordered flag).
  bool FindAndErase(const T& value) {
    T* p = Find(value);
    if (!p) return false;
    Erase(IndexOf(p));
    return true;
  }
  // Appends unless an equal element is present; true when appended. False also when the array
  // could not grow (last error set then).
  bool PushBackUnique(const T& value, Tolm::Allocator* heap = nullptr) {
    if (Find(value)) return false;
    return PushBack(value, heap) != nullptr;
  }

  // Destroys the elements (when owned); count 0; storage kept.
  void Clear() {
    DestroyLive();
    m_header.SetCount(0);
  }

  // Destroys the elements (when owned), frees owned storage and leaves an empty owning array with
  // no storage; the ordered flag stays.
  void Reset() {
    DestroyLive();
    InstallBuffer(nullptr, 0, 0, true, true);
  }

  // Frees owned storage: data null, capacity 0; the count and the flags stay. Elements are not
  // destroyed (the owner does that first, or they need none).
  void Free() {
    if (m_header.OwnsStorage() && m_data) {
      FreeElements(m_data);
      m_data = nullptr;
      m_header.ClearCapacity();
    }
  }

  // Installs a buffer: an owned old buffer is freed first (its elements are not destroyed). The
  // ordered flag and the spare bits stay. Refused (false, OutOfRange) when count exceeds capacity,
  // the capacity does not fit the field, or slots are claimed at a null address.
  bool SetBuffer(T* data, uint32_t count, uint32_t capacity, bool ownsStorage, bool ownsElements) {
    if (count > capacity || capacity > Header::kMaxCapacity || (!data && capacity != 0)) return RefuseCapacity();
    InstallBuffer(data, count, capacity, ownsStorage, ownsElements);
    return true;
  }

  // Makes this array a copy of source (nothing when it is this array); the flags are not copied.
  // A plain array assigned an empty source frees its storage. Unchanged (false) when storage for
  // the copy cannot be had.
  template <typename OtherHeader>
  bool Assign(const ArrayCore<T, OtherHeader>& source, Tolm::Allocator* heap = nullptr);

  // Arrays of pointers to owned objects: each non-null object destroyed and released (kind
  // "Delete", to the allocator that owns it); then the storage is freed (Reset), or only the
  // count cleared when releaseStorage is false. Ownership of the elements is not consulted.
  template <typename P = T>
  requires std::is_pointer_v<P>
  void DeleteAll(bool releaseStorage = true) {
    uint32_t count = Count();
    for (uint32_t i = 0; i < count; ++i) {
      T object = m_data[i];
      m_data[i] = nullptr;
      Tolm::Delete(object);
    }
    if (releaseStorage)
      Reset();
    else
      m_header.SetCount(0);
  }

 protected:
  template <typename, typename>
  friend class ArrayCore;

  bool Contains(const T* p) const { return p >= m_data && p < m_data + Count(); }

  // Into an empty array: owned heap storage is taken over (the source is left empty and owning);
  // inline storage and views are copied, or moved element by element for move-only types.
  void TakeFrom(ArrayCore& other);

  void InstallBuffer(T* data, uint32_t count, uint32_t capacity, bool ownsStorage, bool ownsElements) {
    if (m_header.OwnsStorage() && m_data) FreeElements(m_data);
    m_data = data;
    m_header.Install(count, capacity, ownsStorage, ownsElements);
  }

  void DestroyLive() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      if (m_header.OwnsElements())
        for (T* p = m_data, *e = End(); p != e; ++p) p->~T();
    }
  }

  void DestroyTail(uint32_t n) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      if (m_header.OwnsElements())
        for (T* p = m_data + n, *e = End(); p != e; ++p) p->~T();
    }
    m_header.SetCount(n);
  }

  bool FillTail(uint32_t from, uint32_t n, const T& fill) {
    for (uint32_t i = from; i < n; ++i) ::new (static_cast<void*>(m_data + i)) T(fill);
    m_header.SetCount(n);
    return true;
  }

  // Moves the live elements into fresh storage of n slots and installs it. before(newData) runs
  // first, while the old elements are all still in place: it builds a new element in a slot the
  // live elements do not use (so a value read from the old storage is taken before it moves).
  template <typename Before>
  bool Grow(uint32_t n, Tolm::Allocator* heap, uint32_t liveCount, Before&& before);

  template <typename... Args>
  T* Emplace(Tolm::Allocator* heap, Args&&... args);

  template <typename V>
  T* InsertOwned(uint32_t index, V&& value, Tolm::Allocator* heap);

  T* m_data = nullptr;
  Header m_header;
};

}  // namespace EngineArrayDetail

// The small engine array: at most 16,383 elements.
template <typename T>
class EngineArray : public EngineArrayDetail::ArrayCore<T, EngineArrayDetail::SmallHeader> {
  using Core = EngineArrayDetail::ArrayCore<T, EngineArrayDetail::SmallHeader>;

 public:
  EngineArray() = default;
  // Copies the source's elements into storage of its own; the ordered flag comes along, so a
  // copied key-ordered array still erases in order.
  EngineArray(const EngineArray& other) requires std::is_copy_constructible_v<T> {
    SetOrdered(other.IsOrdered());
    this->Assign(other);
  }
  // Takes over owned heap storage; inline storage and views are copied instead.
  EngineArray(EngineArray&& other) noexcept(EngineArrayDetail::kIsPlain<T>) {
    SetOrdered(other.IsOrdered());
    this->TakeFrom(other);
  }
  EngineArray& operator=(const EngineArray& other) requires std::is_copy_constructible_v<T> {
    this->Assign(other);
    return *this;
  }
  EngineArray& operator=(EngineArray&& other) {
    if (this != &other) {
      this->Reset();
      this->TakeFrom(other);
    }
    return *this;
  }

  bool IsOrdered() const { return this->m_header.IsOrdered(); }
  EngineArray& SetOrdered(bool ordered = true) {
    using namespace EngineArrayDetail;
    this->m_header.word = (this->m_header.word & ~kOrdered) | (ordered ? kOrdered : 0u);
    return *this;
  }
  // The whole header word, and the owner's bit 31.
  uint32_t HeaderWord() const { return this->m_header.word; }
  bool ReservedBit() const { return (this->m_header.word & EngineArrayDetail::kReserved) != 0; }
  void SetReservedBit(bool b) {
    using namespace EngineArrayDetail;
    this->m_header.word = (this->m_header.word & ~kReserved) | (b ? kReserved : 0u);
  }
};

// The large engine array: a full-word count and a 29-bit capacity.
template <typename T>
class BigEngineArray : public EngineArrayDetail::ArrayCore<T, EngineArrayDetail::BigHeader> {
 public:
  BigEngineArray() = default;
  BigEngineArray(const BigEngineArray& other) requires std::is_copy_constructible_v<T> { this->Assign(other); }
  BigEngineArray(BigEngineArray&& other) noexcept(EngineArrayDetail::kIsPlain<T>) { this->TakeFrom(other); }
  BigEngineArray& operator=(const BigEngineArray& other) requires std::is_copy_constructible_v<T> {
    this->Assign(other);
    return *this;
  }
  BigEngineArray& operator=(BigEngineArray&& other) {
    if (this != &other) {
      this->Reset();
      this->TakeFrom(other);
    }
    return *this;
  }

  // The third word whole (capacity and flags), and its spare bit 29.
  uint32_t CapacityWord() const { return this->m_header.word; }
  bool SpareBit() const { return (this->m_header.word & EngineArrayDetail::kBigSpare) != 0; }
  void SetSpareBit(bool b) {
    using namespace EngineArrayDetail;
    this->m_header.word = (this->m_header.word & ~kBigSpare) | (b ? kBigSpare : 0u);
  }
};

// An engine array whose first storage lies inside the object: N slots, used until the array
// outgrows them (then heap storage takes over, and the slots wait for ClearToInline).
template <typename T, uint32_t N>
class InlineArray : public EngineArray<T> {
  static_assert(N > 0 && N <= EngineArrayDetail::kMaxCount, "inline slots must fit the count field");

 public:
  InlineArray() { InstallInline(); }
  InlineArray(const InlineArray& other) requires std::is_copy_constructible_v<T> : InlineArray() {
    this->SetOrdered(other.IsOrdered());
    this->Assign(other);
  }
  // The slots cannot be handed over: a move copies (or moves) the elements one by one.
  InlineArray(InlineArray&& other) : InlineArray() {
    this->SetOrdered(other.IsOrdered());
    this->TakeFrom(other);
  }
  InlineArray& operator=(const InlineArray& other) requires std::is_copy_constructible_v<T> {
    this->Assign(other);
    return *this;
  }
  InlineArray& operator=(InlineArray&& other) {
    if (this != &other) {
      ResetToInline();  // heap storage of our own goes first; the other's may be taken over
      this->TakeFrom(other);
    }
    return *this;
  }
  // The elements go while the slots are still part of this object.
  ~InlineArray() { this->Clear(); }

  bool UsesInline() const { return this->Data() == InlineSlots(); }
  static constexpr uint32_t InlineCapacity() { return N; }

  // With elements: destroys them and returns to the inline slots (heap storage is freed). An
  // empty array is left as it is, so storage kept after erasing everything stays.
  void ClearToInline() {
    if (this->Count() != 0) ResetToInline();
  }
  // Always returns to the inline slots.
  void ResetToInline() {
    this->Clear();
    InstallInline();
  }

 private:
  T* InlineSlots() const { return reinterpret_cast<T*>(const_cast<unsigned char*>(m_slots)); }
  void InstallInline() { this->InstallBuffer(InlineSlots(), 0, N, false, true); }

  alignas(T) unsigned char m_slots[sizeof(T) * N];
};

#include "system/arrays/EngineArrayImpl.h"
