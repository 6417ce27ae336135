#pragma once
// A pool of a small fixed number of equal objects kept by one owner that takes and gives them back
// often (the sound classes' 256 sound records, the pose blending code's eight blend objects). One
// heap block is carved into `count` cells with a free list threaded through the first word of
// every free cell; an object is built in a cell when it is taken and destroyed when it is given
// back, and Clear destroys every object still in use before it frees the block. The pool never
// grows: when every cell is in use, Alloc returns null.
//
// Clear tells the cells in use from the free ones with one walk over the free list that marks a
// bit vector (on the stack up to 4,096 cells), then one pass over the bits. Not thread-safe: the
// owner uses the pool from one thread at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "runtime/tolm/memory/Memory.h"
#include "system/containers/IntrusiveLink.h"
#include "system/containers/NodeBlockPool.h"

template <typename T>
class ObjectNodeBlock {
  static constexpr size_t kAlign = alignof(T) > alignof(void*) ? alignof(T) : alignof(void*);

 public:
  // A cell holds one object or, while free, the link to the next free cell.
  static constexpr uint32_t kCellSize =
      uint32_t(((sizeof(T) > sizeof(void*) ? sizeof(T) : sizeof(void*)) + kAlign - 1) / kAlign * kAlign);
  static constexpr uint32_t kStackBitBytes = 512;

  // A pool of `count` cells (at least 1) without a block: Alloc returns null until Init.
  explicit ObjectNodeBlock(uint32_t count) { m_block.count = count; }
  ~ObjectNodeBlock() { Clear(); }
  ObjectNodeBlock(const ObjectNodeBlock&) = delete;
  ObjectNodeBlock& operator=(const ObjectNodeBlock&) = delete;

  // A fresh block with every cell free, in address order; objects of an old block are destroyed
  // first. False when the block cannot be had (the pool is then without a block).
  bool Init(Tolm::Allocator* pool = nullptr) {
    if (m_block.base != nullptr) Clear();
    return m_block.Init(kCellSize, pool);
  }

  // Takes a free cell and builds the object in it; null when no cell is free.
  template <typename... Args>
  T* Alloc(Args&&... args) {
    void* cell = m_block.TakeFree();
    if (cell == nullptr) return nullptr;
    return ::new (cell) T(std::forward<Args>(args)...);
  }

  // Destroys the object and puts its cell back first on the free list. Only cells taken from this
  // pool may be given back (Owns tells which pool a cell came from).
  void Free(T* object) {
    object->~T();
    m_block.PutFree(object);
  }

  bool Owns(const void* address) const { return m_block.Owns(address, kCellSize); }

  // Destroys every object still in use, once each, and frees the block. The cell count stays.
  void Clear() {
    if (m_block.base == nullptr) {
      m_block.free = nullptr;
      return;
    }
    const uint32_t count = m_block.count;
    const size_t bytes = (size_t(count) + 7) / 8;
    uint8_t stackBits[kStackBitBytes];
    uint8_t* bits = bytes <= sizeof stackBits ? stackBits : static_cast<uint8_t*>(Tolm::MemAlloc(bytes));
    char* base = static_cast<char*>(m_block.base);
    if (bits != nullptr) {
      std::memset(bits, 0, bytes);
      for (void* cell = m_block.free; cell != nullptr; cell = FreeList::NextOf(cell)) {
        const size_t i = size_t(static_cast<char*>(cell) - base) / kCellSize;
        bits[i / 8] |= uint8_t(0x80u >> (i % 8));  // cell 0 is the top bit of byte 0
      }
      for (uint32_t i = 0; i < count; ++i)
        if ((bits[i / 8] & (0x80u >> (i % 8))) == 0) Free(reinterpret_cast<T*>(base + size_t(i) * kCellSize));
      if (bits != stackBits) Tolm::MemFree(bits);
    } else {
      // No memory for the bits: test each cell against the free list instead.
      for (uint32_t i = 0; i < count; ++i) {
        char* cell = base + size_t(i) * kCellSize;
        if (!IsFree(cell)) Free(reinterpret_cast<T*>(cell));
      }
    }
    m_block.Release();
  }

  uint32_t Count() const { return m_block.count; }
  bool HasBlock() const { return m_block.base != nullptr; }
  // The first cell of the block (null without a block).
  void* Cells() const { return m_block.base; }

 private:
  bool IsFree(const void* cell) const {
    for (void* c = m_block.free; c != nullptr; c = FreeList::NextOf(c))
      if (c == cell) return true;
    return false;
  }

  NodeBlock m_block;
};
