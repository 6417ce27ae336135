#pragma once
// Engine glue for the sparsehash tables keyed by 32-bit ids: the hash, the key equality, the
// storage hooks that take every group's entry block from the runtime's memory interface (through
// the containers' allocator selector, AllocatorSelector.h), and the id map and id set types.
//
// Entry blocks of the id tables hold exactly their entries. Tables of plain words (the set, maps
// whose values are integers or pointers) grow and shrink a block by one entry through the
// reallocation hook below, which the engine points at its free-memory reallocation; tables of
// other values take a fresh block, copy and free the old. The library only reallocates blocks for
// its own default allocator type, so the id tables store their keys as SparseKey (a u32 of our
// own type) and give that allocator type, for SparseKey entries alone, the storage here.
//
// Deleted key: a table that erases names one key that can never be stored (0 by default). The
// library would keep such an entry as a hole and lose it, so the inserts here refuse that key
// (end(), false; last error BadParameter) instead.
#include <sparsehash/sparse_hash_map>
#include <sparsehash/sparse_hash_set>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Tolm {
class Allocator;
}

// One Park-Miller minimal-standard step (Schrage's method) on the key mixed with 0xDEADBEEF.
// The result lies in 0 .. 0x7FFFFFFE; the table masks it with its bucket count - 1.
constexpr uint32_t SparseIdHash(uint32_t key) {
  const int32_t x = static_cast<int32_t>(key ^ 0xDEADBEEFu);
  const int32_t q = x / 127773;  // truncates toward zero
  const int32_t r = x - q * 127773;  // sign of x
  int32_t t = 16807 * r - 2836 * q;  // cannot overflow for any x
  if (t < 0) t += 0x7FFFFFFF;
  return static_cast<uint32_t>(t);
}

constexpr bool SparseIdEqual(uint32_t a, uint32_t b) { return a == b; }

struct IdHash {
  size_t operator()(uint32_t key) const { return SparseIdHash(key); }
};

struct IdEqual {
  bool operator()(uint32_t a, uint32_t b) const { return a == b; }
};

namespace SparseStorageHooks {

// A raw block (kind "Alloc") from the allocator given (null: the main heap); throws
// std::bad_alloc when the memory interface has none, so a table never writes through a null block.
void* SparseBlockAlloc(size_t bytes, size_t alignment, Tolm::Allocator* allocator);
// A block for a group's entries from the allocator the selector picks for the default container
// heap (the main heap without a selector).
void* SparseGroupAlloc(size_t bytes);
// Resizes a group's block (null: a new block) to bytes with the allocator the selector picks for
// the new size, through the reallocation hook, tagged kReallocTag and kReallocLine for the memory
// log. When the resize cannot be had, a block that already holds bytes stays the group's (so a
// shrink never fails: the library has moved the entries down before it asks); otherwise
// std::bad_alloc is thrown and the old block stays the group's.
void* SparseGroupRealloc(void* block, size_t bytes);
// Releases a block (kind "Free") to the allocator the page map names for it; null does nothing.
void SparseGroupFree(void* block);

constexpr const char* kReallocTag = "system/containers/sparsehash";
constexpr uint16_t kReallocLine = 54;

// Reallocation as the engine's free-memory service does it: allocator (null: the main heap),
// block (null: a fresh raw block), new size, and the source tag and line for the memory log.
// Null when no block can be had; the old block then stays valid.
using Reallocator = void* (*)(Tolm::Allocator* allocator, void* block, size_t size, const char* file,
                              uint16_t line);
// Installed by the engine at memory set-up, before any table grows; returns the previous hook.
// Without one (null), blocks are resized by the runtime's reallocation, untagged.
Reallocator SetReallocator(Reallocator reallocator);
Reallocator GetReallocator();

}  // namespace SparseStorageHooks

// The id tables' key as the library stores it: converts to and from uint32_t implicitly.
struct SparseKey {
  uint32_t value = 0;
  constexpr SparseKey() = default;
  constexpr SparseKey(uint32_t v) : value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator uint32_t() const { return value; }  // NOLINT(google-explicit-constructor)
};

namespace SparseDetail {
// Entry storage of the id tables: blocks from the group hooks, resized in place by reallocation.
template <typename T>
class WordBlocks {
 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using pointer = T*;
  using const_pointer = const T*;
  using reference = T&;
  using const_reference = const T&;

  pointer allocate(size_type n, const void* = nullptr) {
    if (n > max_size()) throw std::bad_alloc();
    return static_cast<pointer>(SparseStorageHooks::SparseGroupAlloc(n * sizeof(T)));
  }
  void deallocate(pointer p, size_type) { SparseStorageHooks::SparseGroupFree(p); }
  pointer reallocate(pointer p, size_type n) {
    if (n > max_size()) throw std::bad_alloc();
    return static_cast<pointer>(SparseStorageHooks::SparseGroupRealloc(p, n * sizeof(T)));
  }
  size_type max_size() const { return static_cast<size_type>(0xFFFFFFFFu) / sizeof(T); }
  pointer address(reference r) const { return &r; }
  const_pointer address(const_reference r) const { return &r; }
  void construct(pointer p, const T& value) { ::new (static_cast<void*>(p)) T(value); }
  void destroy(pointer p) { p->~T(); }
};
}  // namespace SparseDetail

namespace google {
// A key of our own type is a plain word to the library (moved as bytes, nothing to destroy).
template <>
struct is_pod<SparseKey> : true_type {};

template <>
class libc_allocator_with_realloc<SparseKey> : public SparseDetail::WordBlocks<SparseKey> {
 public:
  libc_allocator_with_realloc() = default;
  template <class U>
  libc_allocator_with_realloc(const libc_allocator_with_realloc<U>&) {}  // NOLINT: rebinding
  template <class U>
  struct rebind {
    using other = libc_allocator_with_realloc<U>;
  };
};

template <class V>
class libc_allocator_with_realloc<std::pair<const SparseKey, V>>
    : public SparseDetail::WordBlocks<std::pair<const SparseKey, V>> {
 public:
  libc_allocator_with_realloc() = default;
  template <class U>
  libc_allocator_with_realloc(const libc_allocator_with_realloc<U>&) {}  // NOLINT: rebinding
  template <class U>
  struct rebind {
    using other = libc_allocator_with_realloc<U>;
  };
};
}  // namespace google

// Where a table's entry blocks come from: Allocate(bytes, alignment) throws std::bad_alloc rather
// than return null; Free takes null. This one asks the containers' allocator selector.
struct SelectedSparseBlocks {
  static void* Allocate(size_t bytes, size_t /*alignment*/) { return SparseStorageHooks::SparseGroupAlloc(bytes); }
  static void Free(void* block) { SparseStorageHooks::SparseGroupFree(block); }
};

template <typename T, typename Entry = T, typename Blocks = SelectedSparseBlocks>
class SparseStorage;

// The library's vector of group records: the C++ heap, as the library has it by default.
template <typename T, typename Entry, typename Blocks = SelectedSparseBlocks>
class SparseGroupVectorStorage : public std::allocator<T> {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = SparseGroupVectorStorage<U, Entry, Blocks>;
  };
  SparseGroupVectorStorage() = default;
  template <typename U>
  SparseGroupVectorStorage(const SparseGroupVectorStorage<U, Entry, Blocks>&) {}
  template <typename U>
  SparseGroupVectorStorage(const SparseStorage<U, Entry, Blocks>&) {}
};

// Allocator parameter of the tables. Only the entry type's blocks (the groups' entry arrays) come
// from Blocks; the library's vector of group records rebinds to the C++ heap. Entry blocks are
// resized by taking a new block of the new size, copying and freeing the old.
template <typename T, typename Entry, typename Blocks>
class SparseStorage {
 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using pointer = T*;
  using const_pointer = const T*;
  using reference = T&;
  using const_reference = const T&;

  template <typename U>
  struct rebind {
    using other = std::conditional_t<std::is_same_v<U, Entry>, SparseStorage<U, Entry, Blocks>,
                                     SparseGroupVectorStorage<U, Entry, Blocks>>;
  };

  SparseStorage() = default;
  template <typename U>
  SparseStorage(const SparseStorage<U, Entry, Blocks>&) {}

  pointer allocate(size_type n, const void* = nullptr) {
    if (n > max_size()) throw std::bad_alloc();
    return static_cast<pointer>(Blocks::Allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(pointer p, size_type) { Blocks::Free(p); }
  size_type max_size() const { return static_cast<size_type>(0xFFFFFFFFu) / sizeof(T); }

  pointer address(reference r) const { return &r; }
  const_pointer address(const_reference r) const { return &r; }
  void construct(pointer p, const T& value) { ::new (static_cast<void*>(p)) T(value); }
  void destroy(pointer p) { p->~T(); }

  friend bool operator==(const SparseStorage&, const SparseStorage&) { return true; }
  friend bool operator!=(const SparseStorage&, const SparseStorage&) { return false; }
};

namespace SparseDetail {
void ReportDeletedKeyInsert();  // last error BadParameter

// What the id map and the id set share: the table, its deleted-key rule and the size queries.
template <typename T>
class IdTable {
 public:
  using Table = T;
  using size_type = typename Table::size_type;

  explicit IdTable(uint32_t deletedKey) { m_table.set_deleted_key(deletedKey); }

  // False (nothing changed) when the key is stored in the table now: it would turn into a hole.
  bool SetDeletedKey(uint32_t key) {
    if (m_table.find(key) != m_table.end()) return false;
    m_table.set_deleted_key(key);
    return true;
  }
  uint32_t DeletedKey() const { return m_table.deleted_key(); }
  bool IsDeletedKey(uint32_t key) const { return key == m_table.deleted_key(); }

  size_type count(uint32_t key) const { return m_table.count(key); }
  size_type erase(uint32_t key) { return m_table.erase(key); }
  void clear() { m_table.clear(); }
  size_type size() const { return m_table.size(); }
  bool empty() const { return m_table.empty(); }
  size_type bucket_count() const { return m_table.bucket_count(); }

  const Table& GetTable() const { return m_table; }

 protected:
  // False, last error set, for the deleted key.
  bool MayInsert(uint32_t key) const {
    if (!IsDeletedKey(key)) return true;
    ReportDeletedKeyInsert();
    return false;
  }

  Table m_table;
};
}  // namespace SparseDetail

// Map from a 32-bit id to a value, with the engine's hash and storage (reallocated blocks when the
// library takes V for a plain word: integers, pointers). Key 0 is the deleted key
// unless the owner names another right after construction, before the first insert.
template <typename V>
using SparseIdMapTable = google::sparse_hash_map<SparseKey, V, IdHash, IdEqual,
                                                 google::libc_allocator_with_realloc<std::pair<const SparseKey, V>>>;
using SparseIdSetTable =
    google::sparse_hash_set<SparseKey, IdHash, IdEqual, google::libc_allocator_with_realloc<SparseKey>>;

template <typename V>
class SparseIdMap : public SparseDetail::IdTable<SparseIdMapTable<V>> {
  using Base = SparseDetail::IdTable<SparseIdMapTable<V>>;
  using Base::m_table;

 public:
  using Entry = std::pair<const SparseKey, V>;
  using typename Base::Table;
  using typename Base::size_type;
  using key_type = uint32_t;
  using mapped_type = V;
  using value_type = typename Table::value_type;
  using iterator = typename Table::iterator;
  using const_iterator = typename Table::const_iterator;

  explicit SparseIdMap(uint32_t deletedKey = 0) : Base(deletedKey) {}

  std::pair<iterator, bool> insert(const value_type& entry) {
    if (!this->MayInsert(entry.first)) return {m_table.end(), false};
    return m_table.insert(entry);
  }
  // Finds or inserts the key (value-initialised); null for the deleted key.
  V* FindOrInsert(uint32_t key) { return this->MayInsert(key) ? &m_table[key] : nullptr; }

  iterator find(uint32_t key) { return m_table.find(key); }
  const_iterator find(uint32_t key) const { return m_table.find(key); }
  using Base::erase;
  void erase(iterator it) { m_table.erase(it); }
  void swap(SparseIdMap& other) { m_table.swap(other.m_table); }

  iterator begin() { return m_table.begin(); }
  iterator end() { return m_table.end(); }
  const_iterator begin() const { return m_table.begin(); }
  const_iterator end() const { return m_table.end(); }
};

// Set of 32-bit ids, with the same deleted-key rule as SparseIdMap.
class SparseIdSet : public SparseDetail::IdTable<SparseIdSetTable> {
  using Base = SparseDetail::IdTable<SparseIdSetTable>;

 public:
  using value_type = uint32_t;
  using iterator = Table::iterator;
  using const_iterator = Table::const_iterator;

  explicit SparseIdSet(uint32_t deletedKey = 0) : Base(deletedKey) {}

  std::pair<iterator, bool> insert(uint32_t key) {
    if (!MayInsert(key)) return {m_table.end(), false};
    return m_table.insert(key);
  }
  iterator find(uint32_t key) const { return m_table.find(key); }
  bool contains(uint32_t key) const { return m_table.find(key) != m_table.end(); }
  using Base::erase;
  void erase(iterator it) { m_table.erase(it); }
  void swap(SparseIdSet& other) { m_table.swap(other.m_table); }

  iterator begin() const { return m_table.begin(); }
  iterator end() const { return m_table.end(); }
};
