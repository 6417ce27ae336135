#pragma once
// Intrusive atomic reference counts of shared objects that are not managed through handles, the
// counted pointer to them, and the small shared records that keep their count in the third word.
#include <atomic>
#include <cstdint>

// The word after the table pointer is the count; slot 1 (DeleteThis) destroys the object when
// the last counted reference goes.
class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) : m_refCount(0) {}  // a copy is a new object with no references
  RefCounted& operator=(const RefCounted&) { return *this; }
  virtual ~RefCounted() = default;
  // Destroys the object and returns its memory (objects made with Tolm::New).
  virtual void DeleteThis();

  // Returns the address of the count.
  std::atomic<uint32_t>* AddRef() {
    m_refCount.fetch_add(1);
    return &m_refCount;
  }
  void Release() {
    if (m_refCount.fetch_sub(1) == 1) DeleteThis();
  }
  uint32_t GetRefCount() const { return m_refCount.load(); }
  // More than one reference, compared as signed.
  static bool IsShared(const RefCounted* object) { return static_cast<int32_t>(object->m_refCount.load()) > 1; }

  std::atomic<uint32_t> m_refCount{0};
};

using RefCountedObject = RefCounted;

// Counted pointer to a RefCounted object, or null. Assignment takes the new reference and stores
// it before it drops the old one.
template <typename T>
class CountedRef {
 public:
  CountedRef() = default;
  CountedRef(T* object) : m_ptr(object) {  // NOLINT: implicit like a raw pointer
    if (m_ptr) m_ptr->AddRef();
  }
  CountedRef(const CountedRef& source) : m_ptr(source.m_ptr) {
    if (m_ptr) m_ptr->AddRef();
  }
  CountedRef(CountedRef&& source) noexcept : m_ptr(source.m_ptr) { source.m_ptr = nullptr; }
  ~CountedRef() { Release(); }

  CountedRef& operator=(const CountedRef& source) {
    Assign(source.m_ptr);
    return *this;
  }
  CountedRef& operator=(CountedRef&& source) noexcept {
    if (this != &source) {
      T* old = m_ptr;
      m_ptr = source.m_ptr;
      source.m_ptr = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  void Assign(T* object) {
    if (object == m_ptr) return;
    if (object) object->AddRef();
    T* old = m_ptr;
    m_ptr = object;
    if (old) old->Release();
  }

  CountedRef& AddRef() {
    if (m_ptr) m_ptr->AddRef();
    return *this;
  }
  void Release() {
    T* old = m_ptr;
    m_ptr = nullptr;
    if (old) old->Release();
  }
  // Forgets the pointer without releasing it.
  void Clear() { m_ptr = nullptr; }
  T* Get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  // The count of the held object; 0 when empty.
  uint32_t GetCount() const { return m_ptr ? m_ptr->GetRefCount() : 0; }

  // Element-wise assignment; returns the end of the destination range.
  static CountedRef* AssignRange(CountedRef* destination, const CountedRef* first, const CountedRef* last) {
    for (; first != last; ++first, ++destination) *destination = *first;
    return destination;
  }

  friend bool operator==(const CountedRef& a, const CountedRef& b) { return a.m_ptr == b.m_ptr; }

 private:
  T* m_ptr = nullptr;
};

template <typename T>
using IntrusivePtr = CountedRef<T>;

// Small record shared by some containers: the count is its third word. Allocated with kind
// "New" and freed with kind "Delete" at zero (no destructor runs).
struct SharedRecord {
  uint32_t words[2] = {0, 0};
  std::atomic<uint32_t> count{0};

  // Drops one reference: true while still held; at 0 the record is freed and false returned.
  static bool Release(SharedRecord* record);
  // Frees a non-null record.
  static void Free(SharedRecord* record);
};
