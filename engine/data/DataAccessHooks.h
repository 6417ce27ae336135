#pragma once
// The generated member set of the data-access classes created through the engine's memory system:
// allocator choice, raw allocation, registered construction, destruction with release, getters of
// the reflection functions, singleton instance slots, the per-thread clone-context slot, an
// owning pointer and a few small value functions kept with them.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "runtime/tolm/math/Geometry.h"
#include "engine/reflection/ClassDescriptor.h"

namespace Tolm {
class Allocator;
}

namespace DataAccessDetail {
Tolm::Allocator* SelectAllocator(size_t size, size_t alignment);
void* Allocate(uint32_t kind, size_t size, Tolm::Allocator* allocator);
void Free(uint32_t kind, void* block, Tolm::Allocator* owner);
Tolm::Allocator* FindOwner(const void* block);
void CloseTag();
}  // namespace DataAccessDetail

// Members of class C. C is default-constructible; its reflection functions come from its
// descriptor (C::s_descriptor) when it has one.
template <typename C>
struct DataAccessMembers {
  static Tolm::Allocator* GetAllocator() { return DataAccessDetail::SelectAllocator(sizeof(C), alignof(C)); }
  static void* Allocate(Tolm::Allocator* allocator) {
    return DataAccessDetail::Allocate(2, sizeof(C), allocator);
  }
  // Raw memory for count instances plus a header, with the given kind.
  static void* AllocateArray(uint32_t kind, size_t count, Tolm::Allocator* allocator, size_t headerSize) {
    if (count > (SIZE_MAX - headerSize) / sizeof(C)) return nullptr;
    return DataAccessDetail::Allocate(kind, count * sizeof(C) + headerSize, allocator);
  }
  // Registers under a non-zero object id first; null memory registers nothing, ends the tag
  // scope and gives null.
  static C* ConstructRegistered(uint32_t objectId, void* memory) {
    C* object = Construct(objectId, memory);
    DataAccessDetail::CloseTag();
    return object;
  }
  static C* Construct(uint32_t objectId, void* memory) {
    if (!memory) return nullptr;  // a failed allocation registers nothing
    if (objectId != 0) ClassDetail::RegisterObject(memory, objectId);
    return ::new (memory) C();
  }
  // Destroys (without freeing) and releases with kind 5 to the owner; null does nothing.
  static void Destroy(C* object) {
    if (!object) return;
    void* block = object;
    if constexpr (std::is_polymorphic_v<C>) block = dynamic_cast<void*>(object);
    Tolm::Allocator* owner = DataAccessDetail::FindOwner(block);
    object->~C();
    DataAccessDetail::Free(5, block, owner);
  }
  static InstanceFunction GetDestroyFunction() { return C::s_descriptor.destroy; }
  static CopyFunction GetCopyFunction() { return C::s_descriptor.copy; }
  static StructureSerializeFunction GetSerializeFunction() { return C::s_descriptor.structureSerialize; }
};

// Global instance slot of a singleton class.
template <typename C>
struct InstanceSlot {
  static inline C* instance = nullptr;
  static C* SetInstance(C* object) { return instance = object; }
  static void ClearInstance() { instance = nullptr; }
  static void DestroyInstance() {
    DataAccessMembers<C>::Destroy(instance);
    instance = nullptr;
  }
};

// The calling thread's clone-context block (created on first use by its owner).
void* GetThreadBlock();
void SetThreadBlock(void* block);

// Owns one object released as a single object (destructor, then kind 5 to its page-map owner).
template <typename T>
class OwnedPointer {
 public:
  OwnedPointer() = default;
  ~OwnedPointer() { Destroy(); }
  OwnedPointer(const OwnedPointer&) = delete;
  OwnedPointer& operator=(const OwnedPointer&) = delete;

  void Reset(T* object) {
    T* old = m_object;
    m_object = object;
    if (old != object) DataAccessMembers<T>::Destroy(old);
  }
  void Destroy() {
    DataAccessMembers<T>::Destroy(m_object);
    m_object = nullptr;
  }
  T* Get() const { return m_object; }
  bool IsNull() const { return m_object == nullptr; }

 private:
  T* m_object = nullptr;
};

// Timer member: the low 32 bits of the runtime's microsecond clock at start.
struct MicrosecondStamp {
  uint32_t time = 0;
  void Start();
};

using Float3 = Tolm::Float3;
// Per component; on equal components the first argument's is taken.
Float3 Min3(const Float3& a, const Float3& b);
Float3 Max3(const Float3& a, const Float3& b);
// Squares of half-size r around two points overlap when both distances are at most 2r.
bool SquaresOverlap(float ax, float ay, float bx, float by, float r);
