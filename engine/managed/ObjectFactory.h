#pragma once
// The generated members every reflected class shares: allocation through the engine's allocator
// choice, creation that registers the object under its id, deletion through the allocator that
// owns the block, destruction in place, and the global instance word of singleton classes. One
// template serves every class; the class supplies its size, alignment and constructor.
//
// Creation (Create, or the ObjectFactory steps it is built from):
//   1. given memory: construct there (no allocation, no memory-tag call);
//   2. otherwise choose the allocator for the class's size and alignment in the default pool,
//      allocate one object block (kind "New"), construct there, then end the current memory tag
//      exactly once, also when the allocation gave nothing.
// Construction with an id reserves the id for the memory before the constructor runs (the object
// answers GetObjectID from its constructor on) and publishes the object once it is built; null
// memory registers nothing and builds nothing. An id that is taken leaves the registry as it was
// and the object is still built and returned.
//
// Deletion finds the owning allocator through the page map while the object is intact, runs the
// destructor without freeing, then releases the block (kind "Delete") to that owner.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/memory/FreeMemory.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/managed/ObjectManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/containers/LinearAllocator.h"

namespace Tolm {
class Allocator;
}

namespace ObjectFactory {

// Opens a clone scope for its lifetime (the scope ends also when a Clone throws).
class CloneScopeGuard {
 public:
  explicit CloneScopeGuard(uint32_t mode);
  ~CloneScopeGuard();
  CloneScopeGuard(const CloneScopeGuard&) = delete;
  CloneScopeGuard& operator=(const CloneScopeGuard&) = delete;
};

namespace Detail {
// Ends the memory tag the caller opened around an allocating create.
void EndMemoryTag();

template <typename T>
HandleObject* HandleViewOf(T* object) {
  if constexpr (std::is_base_of_v<HandleObject, T>)
    return static_cast<HandleObject*>(object);
  else
    return nullptr;
}

template <typename T>
T* ConstructOnly(void* memory) {
  // A plain-data class without a constructor keeps the memory as it is.
  if constexpr (std::is_trivially_default_constructible_v<T>)
    return ::new (memory) T;
  else
    return ::new (memory) T();
}

// Drops a reservation the constructor left unfinished by throwing.
struct ReservationGuard {
  ObjectManager* manager;
  void* memory;
  bool armed;
  ~ReservationGuard() {
    if (armed && manager) manager->UnregisterObject(memory);
  }
};
}  // namespace Detail

// FreeMemory::SelectAllocator (size, alignment, default pool) for the class. (Formerly
// ChooseAllocator.)
template <typename T>
Tolm::Allocator* SelectInstanceAllocator() {
  return FreeMemory::SelectAllocator(sizeof(T), static_cast<int32_t>(alignof(T)), FreeMemory::DefaultPool);
}

// One unconstructed block of the class's size and alignment (kind "New"), or null.
template <typename T>
void* AllocateInstance(Tolm::Allocator* allocator) {
  return Tolm::MemoryDetail::AllocTyped(Tolm::kAllocNew, sizeof(T), alignof(T), allocator);
}

// ConstructAt with the class's own construction step: build(memory) builds the object in the
// memory and returns it (a class whose construction reads the memory first, or needs arguments).
template <typename T, typename Build>
T* ConstructWith(ObjectManager* manager, void* memory, uint32_t id, Build&& build) {
  if (!memory) return nullptr;
  const bool reserve = id != 0 && manager != nullptr;
  Detail::ReservationGuard guard{manager, memory, reserve && manager->ReserveObject(memory, id)};
  T* object = build(memory);
  guard.armed = false;
  if (reserve) manager->PublishObject(memory, Detail::HandleViewOf(object));
  return object;
}

// Registers memory under a non-zero id, then builds the object there. Null memory: null, and
// nothing is registered.
template <typename T>
T* ConstructAt(ObjectManager* manager, void* memory, uint32_t id) {
  return ConstructWith<T>(manager, memory, id, [](void* at) { return Detail::ConstructOnly<T>(at); });
}

// ConstructAt, then ends the current memory tag once, whatever the result.
template <typename T>
T* ConstructAtAndEndTag(ObjectManager* manager, void* memory, uint32_t id) {
  struct EndTag {
    ~EndTag() { Detail::EndMemoryTag(); }
  } endTag;
  return ConstructAt<T>(manager, memory, id);
}

// The class's create function (the ClassDescriptor create signature): in the given memory, or in
// a new block; registered with the published object manager under a non-zero id.
template <typename T>
void* Create(uint32_t id, void* memory) {
  ObjectManager* manager = ObjectManager::GetInstance();
  if (memory) return ConstructAt<T>(manager, memory, id);
  void* block = AllocateInstance<T>(SelectInstanceAllocator<T>());
  struct EndTag {
    ~EndTag() { Detail::EndMemoryTag(); }
  } endTag;
  struct FreeOnThrow {
    void* block;
    ~FreeOnThrow() {
      if (block) Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, block, nullptr);
    }
  } freeOnThrow{block};
  T* object = ConstructAt<T>(manager, block, id);
  freeOnThrow.block = nullptr;
  return object;
}

// The same order with the manager given: registration, then construction.
template <typename T>
T* ConstructAndRegister(ObjectManager* manager, void* memory, uint32_t id) {
  return ConstructAt<T>(manager, memory, id);
}

// The registration step on its own (replace = false).
inline void RegisterCreatedObject(ObjectManager* manager, void* object, uint32_t id) {
  ObjectManager::RegisterNoReplace(object, id, manager);
}

// The object's id; an object without one gets the manager's next id and is registered. 0 when
// the object is null or no manager is published.
uint32_t GetOrCreateObjectID(void* object);

// count plain values in one block (kind "New[]", no count word, nothing constructed); a request of
// 0 bytes for count 0. Null when the size wraps or there is no memory.
template <typename T>
T* NewValueArray(size_t count, Tolm::Allocator* allocator) {
  static_assert(std::is_trivially_destructible_v<T>, "value arrays hold plain values");
  size_t total = 0;
  if (!Tolm::MemoryDetail::ArrayBlockSize(count, sizeof(T), 0, &total)) return nullptr;
  return static_cast<T*>(Tolm::MemoryDetail::AllocTyped(Tolm::kAllocNewArray, total, alignof(T), allocator));
}
// Releases a value array (kind "Delete[]") to its owner; no destructor runs. Null does nothing.
void DeleteValueArray(void* block);

// Clones the object inside its own clone scope of the given mode, so references between the
// copies made are resolved when the scope ends. Null for a null object (no scope is opened).
template <typename T>
T* CloneObject(const T* object, uint32_t mode) {
  if (!object) return nullptr;
  CloneScopeGuard scope(mode);
  return dynamic_cast<T*>(object->Clone(nullptr));
}

// A strong handle record for the object: the object gets an id (and is registered) when it has
// none. Null object: the null record.
HandleRecord* MakeObjectHandle(HandleObject* object);

// Runs the object's destructor (virtual for polymorphic classes) without releasing its memory;
// answers 0, as the destroy hooks of the reflection tables do.
template <typename T>
int DestroyInPlace(T* object) {
  if (object) object->~T();
  return 0;
}

}  // namespace ObjectFactory

// Allocation and deletion by type.

template <typename T>
Tolm::Allocator* TypedSelectAllocator() {
  return ObjectFactory::SelectInstanceAllocator<T>();
}

template <typename T>
void* TypedAllocate(Tolm::Allocator* allocator) {
  return ObjectFactory::AllocateInstance<T>(allocator);
}

// count unconstructed elements in one block (kind "New[]"); null when the size wraps or there is
// no memory.
template <typename T>
void* TypedAllocateArray(size_t count, Tolm::Allocator* heap) {
  size_t total = 0;
  if (!Tolm::MemoryDetail::ArrayBlockSize(count, sizeof(T), 0, &total)) return nullptr;
  return Tolm::MemoryDetail::AllocTyped(Tolm::kAllocNewArray, total, alignof(T), heap);
}

// Destroys without releasing: the virtual destructor of a polymorphic type, the type's own
// destructor otherwise (nothing for plain records). An owning-handle holder releases its handle
// in its destructor. Returns the object.
template <typename T>
T* TypedDestroy(T* object) {
  if (object) object->~T();
  return object;
}

// Owner looked up through the page map before the destructor runs; null does nothing.
template <typename T>
void TypedDelete(T* object) {
  if (!object) return;
  void* block = Tolm::MemoryDetail::BlockStart(object);
  Tolm::Allocator* owner = Tolm::FindBlockOwner(block);
  TypedDestroy(object);
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, block, owner);
}

// The same with the owner given by the caller; no lookup.
template <typename T>
void TypedDeleteFrom(T* object, Tolm::Allocator* owner) {
  if (!object) return;
  void* block = Tolm::MemoryDetail::BlockStart(object);
  TypedDestroy(object);
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, block, owner);
}

// A record with one heap buffer (the pointer member Buffer): the buffer goes to its own owner
// (kind "Free") and the field is cleared, then the record is released to the given owner.
template <auto Buffer, typename T>
void TypedDeleteOwnedBuffer(T* object, Tolm::Allocator* owner) {
  if (!object) return;
  Tolm::FreeAndClear(object->*Buffer);
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, object, owner);
}

namespace ObjectFactory {
// Deletion through the owning allocator (TypedDelete).
template <typename T>
void Delete(T* object) {
  TypedDelete(object);
}
}  // namespace ObjectFactory

// The deletion glue of every class: with the owner given, or found through the page map (null).
template <typename T>
void DeleteObject(T* object, Tolm::Allocator* owner = nullptr) {
  if (owner)
    TypedDeleteFrom(object, owner);
  else
    TypedDelete(object);
}

// An event built in the event arena (the caller holds the arena's lock); never registered.
// Null when the arena has no room.
template <typename E>
E* NewEventInArena(LinearAllocator& arena) {
  constexpr size_t alignment = alignof(E) > 4 ? alignof(E) : 4;
  void* p = arena.Allocate(sizeof(E), alignment);
  return p ? ObjectFactory::Detail::ConstructOnly<E>(p) : nullptr;
}

// The global instance word of a singleton class.
template <typename T>
class Singleton {
 public:
  static T* Get() { return s_instance; }
  static T* Set(T* instance) {
    s_instance = instance;
    return instance;
  }
  // A class that registers an interface lying inside itself: the whole object is stored.
  template <typename Interface>
  requires(std::is_base_of_v<Interface, T> && !std::is_same_v<Interface, T>)
  static T* Set(Interface* instance) {
    return Set(static_cast<T*>(instance));
  }
  static void Clear() { s_instance = nullptr; }

 private:
  static inline T* s_instance = nullptr;
};

// Allocation forms of engine objects and the typed allocation members of the system classes:
// raw block (kinds 1/4), single object (2/5: its virtual destructor runs first, without freeing),
// array of objects (3/6: a u32 element count, then the elements; callers hold the address of the
// first element, 4 bytes into the block). A block is always released to the allocator the page
// map names for it.
namespace ObjectAlloc {

// The allocator for an object of that size and alignment on the default heap.
Tolm::Allocator* SelectAllocatorFor(size_t size, int32_t alignment);
Tolm::Allocator* SelectAllocator16();
Tolm::Allocator* SelectAllocator20();
Tolm::Allocator* SelectAllocator24();
// Single-object blocks (kind 2); null when the memory interface has none.
void* NewObject(size_t size, Tolm::Allocator* allocator);
void* New16(Tolm::Allocator* allocator);
void* New20(Tolm::Allocator* allocator);
void* New24(Tolm::Allocator* allocator);
// n 8-byte elements after a u32 count (kind 3, 8n + 4 bytes); the first element's address, or
// null when there is no block (or 8n + 4 does not fit).
void* NewArray8(uint32_t n, Tolm::Allocator* allocator);
uint32_t ArrayCount(const void* first);
// Releases an array block (kind 6) given its first element; null does nothing.
void DeleteArray(void* first);
// Destroys the object (virtual destructor, no freeing) and releases it (kind 5) to the allocator
// given (the page map's owner when null); line and file go to the memory log unchanged.
void Delete(Object* object, Tolm::Allocator* allocator, uint16_t line = 0, const char* file = nullptr);
// A raw block of n elements (kind 1) on the given heap.
void* AllocRaw(size_t n, size_t elementSize, Tolm::Allocator* heap);

}  // namespace ObjectAlloc
