#pragma once
// Construction, copy and destruction over runs of adjacent elements, as the arrays hand them out
// when they grow, shrink, clear, assign or go. Each element kind brings its own rules through its
// constructors and destructor; these walks add the common contract: forward, element by element,
// and a null destination slot is skipped (nothing written there; the walk still advances).
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// Default-constructs one element; nothing at a null slot. Returns the slot.
template <typename T>
T* DefaultConstructAt(T* slot) {
  if (slot) ::new (static_cast<void*>(slot)) T();
  return slot;
}

// Copy-constructs one element from source; nothing at a null slot. Returns the slot.
template <typename T>
T* ConstructAt(T* slot, const T& source) {
  if (slot) ::new (static_cast<void*>(slot)) T(source);
  return slot;
}

// Default-constructs [first, last); returns last.
template <typename T>
T* ConstructRange(T* first, T* last) {
  for (T* p = first; p != last; ++p) DefaultConstructAt(p);
  return last;
}

// Copy-constructs [first, last) into the uninitialised run at dest (which never overlaps the
// source). A null dest copies nothing.
template <typename T>
void CopyConstructRange(const T* first, const T* last, T* dest) {
  if (!dest) return;
  for (const T* p = first; p != last; ++p, ++dest) ConstructAt(dest, *p);
}

// Destroys [first, last) in place; the storage stays.
template <typename T>
void DestroyRange(T* first, T* last) {
  for (T* p = first; p != last; ++p) p->~T();
}

namespace Tolm {
class Allocator;
}

// A heap block that a record owns: raw storage (kind "Alloc") released with kind "Free" to the
// allocator that owns it. A copy gets a block of its own with the same bytes; a move hands the
// block over; the default holds none.
class OwnedBlock {
 public:
  OwnedBlock() = default;
  OwnedBlock(const OwnedBlock& other);
  OwnedBlock(OwnedBlock&& other) noexcept : m_block(other.m_block), m_size(other.m_size) {
    other.m_block = nullptr;
    other.m_size = 0;
  }
  OwnedBlock& operator=(const OwnedBlock& other);
  OwnedBlock& operator=(OwnedBlock&& other) noexcept;
  ~OwnedBlock() { Release(); }

  // A block holding a copy of size bytes (false, unchanged, when no memory can be had).
  bool Assign(const void* bytes, size_t size, Tolm::Allocator* heap = nullptr);
  // A copy of a text with its terminator.
  bool AssignText(const char* text, Tolm::Allocator* heap = nullptr);
  // Frees the block (if any); holds none afterwards.
  void Release();

  void* Data() const { return m_block; }
  const char* Text() const { return static_cast<const char*>(m_block); }
  size_t Size() const { return m_size; }
  bool IsNull() const { return m_block == nullptr; }

 private:
  void* m_block = nullptr;
  size_t m_size = 0;
};
