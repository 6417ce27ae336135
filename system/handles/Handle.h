#pragma once
// References to handle records: `Handle` holds one weak reference, `SharedPtr` one owning
// reference. Both are one pointer wide and never null (an empty reference names the null record
// and counts in it). Every assignment takes the new reference before it drops the old one, so
// self-assignment and assigning a reference that the old object owns are safe. Counts change with
// sequentially consistent atomic adds; the manager is entered only when a count reaches zero.
#include <cstdint>
#include <new>

#include "system/handles/HandleManager.h"
#include "system/PerThreadBlock.h"

// Kind of the work running on the calling thread. Kind 2 may read any record's object without
// the loaded flag (the thread that owns object lifetimes).
struct ThreadContext {
  static constexpr uint32_t kFullAccess = 2;

  static uint32_t GetKind() { return PerThreadBlock::Current().kind; }
  static void SetKind(uint32_t kind) { PerThreadBlock::Current().kind = kind; }

  // Sets a kind for a scope and restores the previous one.
  class Scope {
   public:
    explicit Scope(uint32_t kind) : m_previous(GetKind()) { SetKind(kind); }
    ~Scope() { SetKind(m_previous); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    uint32_t m_previous;
  };
};

namespace HandleCount {

inline void AddWeak(HandleRecord* record) { record->weakCount.fetch_add(1); }
inline void AddOwner(HandleRecord* record) { record->ownerWord.fetch_add(1); }

// The weak count reached zero with no owner left: the manager decides under its lock.
inline void DropWeak(HandleRecord* record) {
  if (record->weakCount.fetch_sub(1) == 1 && (record->ownerWord.load() & kHandleInUseMask) == 0)
    HandleManager::Instance().ReleaseWeakLast(record);
}

// State flags (24-28) never keep a record owned; the count and hold bits do.
inline void DropOwner(HandleRecord* record) {
  if (((record->ownerWord.fetch_sub(1) - 1u) & kHandleInUseMask) == 0)
    HandleManager::Instance().ReleaseStrongLast(record);
}

inline HandleObject* Get(const HandleRecord* record) {
  if (ThreadContext::GetKind() == ThreadContext::kFullAccess || (record->ownerWord.load() & kHandleLoaded) != 0)
    return record->object.load(std::memory_order_acquire);
  return nullptr;
}

inline HandleObject* GetIfLoaded(const HandleRecord* record) {
  if ((record->ownerWord.load() & kHandleLoaded) != 0) return record->object.load(std::memory_order_acquire);
  return nullptr;
}

}  // namespace HandleCount

// Shared read side of both reference kinds.
class HandleRef {
 public:
  HandleRecord* GetRecord() const { return m_record; }
  // The object when this thread may read it: thread kind 2, or the loaded flag set.
  HandleObject* Get() const { return HandleCount::Get(m_record); }
  // The object when the loaded flag is set, whatever the thread kind.
  HandleObject* GetIfLoaded() const { return HandleCount::GetIfLoaded(m_record); }
  HandleObject* GetLoadedObject() const { return GetIfLoaded(); }
  bool IsNull() const { return Get() == nullptr; }
  bool IsReachable() const { return Get() != nullptr; }
  // Names a record other than the null record (possibly of an object not loaded).
  bool IsSet() const { return m_record != HandleManager::GetNullRecord(); }
  bool IsValid() const { return IsSet(); }
  uint32_t GetId() const { return m_record->id; }

  friend bool operator==(const HandleRef& a, const HandleRef& b) { return a.m_record == b.m_record; }

 protected:
  explicit HandleRef(HandleRecord* record) : m_record(record) {}
  ~HandleRef() = default;
  // The field names the new record before the old reference is dropped: a drop that destroys the
  // object holding this field then never writes into it.
  HandleRecord* Exchange(HandleRecord* record) {
    HandleRecord* old = m_record;
    m_record = record;
    return old;
  }

  HandleRecord* m_record;
};

// Weak reference: keeps the record, not the object.
class Handle : public HandleRef {
 public:
  Handle() noexcept : HandleRef(HandleManager::GetNullRecord()) { HandleCount::AddWeak(m_record); }
  Handle(const Handle& source) noexcept : HandleRef(source.m_record) { HandleCount::AddWeak(m_record); }
  // Names the record, taking one weak reference on it.
  explicit Handle(HandleRecord* record) noexcept : HandleRef(record) { HandleCount::AddWeak(m_record); }
  ~Handle() { HandleCount::DropWeak(m_record); }

  Handle& operator=(const Handle& source) noexcept {
    AssignRecord(source.m_record);
    return *this;
  }
  Handle& Assign(const Handle& source) { return *this = source; }
  Handle& AssignRecord(HandleRecord* record) {
    HandleCount::AddWeak(record);
    HandleCount::DropWeak(Exchange(record));
    return *this;
  }
  // Assigns only a set source that names another record.
  bool AssignIfChanged(const Handle& source) {
    if (!source.IsSet() || source.m_record == m_record) return false;
    AssignRecord(source.m_record);
    return true;
  }
  void Reset() { AssignRecord(HandleManager::GetNullRecord()); }
  // The weak record of the id (the null record for id 0).
  void FromId(uint32_t id) { Adopt(HandleManager::Instance().AcquireWeak(id)); }
  // The object's own weak record (the null record for a null object).
  void FromObject(HandleObject* object) { Adopt(HandleManager::Instance().AcquireObjectHandle(object)); }

  // Placement forms: nothing at a null address.
  static void DefaultConstructAt(Handle* at) {
    if (at) ::new (static_cast<void*>(at)) Handle();
  }
  static void ConstructAt(const Handle& source, Handle* at) {
    if (at) ::new (static_cast<void*>(at)) Handle(source);
  }

 private:
  // The acquire came first; the old reference goes after the field names the new record.
  void Adopt(HandleRecord* acquired) { HandleCount::DropWeak(Exchange(acquired)); }
};

// Owning reference: while one exists the object is not destroyed.
class SharedPtr : public HandleRef {
 public:
  SharedPtr() noexcept : HandleRef(HandleManager::GetNullRecord()) { HandleCount::AddOwner(m_record); }
  SharedPtr(const SharedPtr& source) noexcept : HandleRef(source.m_record) { HandleCount::AddOwner(m_record); }
  explicit SharedPtr(HandleRecord* record) noexcept : HandleRef(record) { HandleCount::AddOwner(m_record); }
  ~SharedPtr() { HandleCount::DropOwner(m_record); }

  SharedPtr& operator=(const SharedPtr& source) noexcept {
    AssignRecord(source.m_record);
    return *this;
  }
  SharedPtr& Assign(const SharedPtr& source) { return *this = source; }
  SharedPtr& AssignRecord(HandleRecord* record) {
    HandleCount::AddOwner(record);
    HandleCount::DropOwner(Exchange(record));
    return *this;
  }
  void Reset() { AssignRecord(HandleManager::GetNullRecord()); }
  // Owning record of the id; `object`, when given, is attached to a record that has none.
  void FromId(uint32_t id, HandleObject* object = nullptr) {
    Adopt(HandleManager::Instance().AcquireStrong(id, object));
  }
  // Owning record of the object, giving it an id when it has none.
  void FromObject(HandleObject* object);

  static void DefaultConstructAt(SharedPtr* at) {
    if (at) ::new (static_cast<void*>(at)) SharedPtr();
  }
  static void ConstructAt(const SharedPtr& source, SharedPtr* at) {
    if (at) ::new (static_cast<void*>(at)) SharedPtr(source);
  }

 private:
  void Adopt(HandleRecord* acquired) { HandleCount::DropOwner(Exchange(acquired)); }
};

// The same references with the object's own type.
template <typename T>
class TypedHandle : public Handle {
 public:
  using Handle::Handle;
  T* Get() const { return static_cast<T*>(Handle::Get()); }
  T* GetIfLoaded() const { return static_cast<T*>(Handle::GetIfLoaded()); }
};

template <typename T>
class TypedSharedPtr : public SharedPtr {
 public:
  using SharedPtr::SharedPtr;
  T* Get() const { return static_cast<T*>(SharedPtr::Get()); }
  T* GetIfLoaded() const { return static_cast<T*>(SharedPtr::GetIfLoaded()); }
};

// Element-wise assignment over runs of slots (bare references or records holding them), forward;
// returns the destination end. Construction, copy and destruction of runs: system/ElementRange.h.
namespace HandleRange {

template <typename T>
T* Assign(const T* first, const T* last, T* destination) {
  for (; first != last; ++first, ++destination) *destination = *first;
  return destination;
}

}  // namespace HandleRange

// Key and owning reference; copies carry the key even when the record does not change.
struct KeyedSharedPtr {
  uint32_t key = 0;
  SharedPtr value;

  KeyedSharedPtr() = default;
  KeyedSharedPtr(uint32_t k, const SharedPtr& v) : key(k), value(v) {}
  // Placement forms: nothing at a null address. DefaultValueAt builds a null value and leaves the
  // key in the slot as it was.
  static void ConstructAt(const KeyedSharedPtr& source, KeyedSharedPtr* at) {
    if (at) ::new (static_cast<void*>(at)) KeyedSharedPtr(source);
  }
  static void DefaultValueAt(KeyedSharedPtr* at) {
    if (at) SharedPtr::DefaultConstructAt(&at->value);
  }
};

// Two owning references, released second first (member order).
struct SharedPtrPair {
  SharedPtr first;
  SharedPtr second;
};

// Owning reference with a kind word, 2 by default.
struct KindedSharedPtr {
  uint32_t kind = 2;
  SharedPtr value;
};

// Sender and target of an event: both weak, assigned in that order.
struct ObjectRefPair {
  Handle sender;
  Handle target;

  ObjectRefPair& Assign(const ObjectRefPair& source) {
    sender = source.sender;
    target = source.target;
    return *this;
  }
};

// Reference by id only; counts nothing.
struct ObjectRef {
  uint32_t id = 0;
  // The object's id without creating one; 0 for a null or unregistered object.
  static uint32_t FromObject(HandleObject* object);
};
