#pragma once
// An arena that hands out memory by advancing a cursor through a chain of blocks and takes it all
// back at once: no per-allocation header, no individual free. It serves short-lived objects that
// die together (the event arena: events are allocated, destroyed in place at a flush, and the
// arena is reset keeping its initial block).
//
// The initial block (installed by SetUp) is reused from its start after every Reset(false). When
// a request does not fit, a growth block is added: a header holding the arena's five state words
// as they stood before the growth, then the usable bytes. Reset walks the headers back, freeing
// each growth block and restoring the state before it. The unused tail of a block that was left
// for a newer one is abandoned until the next reset.
//
// Failures: Allocate returns null and sets the last error when the alignment is not a power of
// two (BadParameter), when size + alignment (+ header) wraps (Overflow) or when the memory
// interface refuses a growth block (OutOfMemory); the arena is then unchanged. Not thread-safe:
// the owner serialises all use.
#include <cstddef>
#include <cstdint>

namespace Tolm {
class Allocator;
}

class LinearAllocator {
 public:
  static constexpr uint32_t kDefaultMinimum = 4096;

  // An empty arena (no blocks) whose growth blocks are at least 4,096 usable bytes. Growth blocks
  // come from the allocator the engine's selection picks in growthPool (null: the main heap).
  explicit LinearAllocator(Tolm::Allocator* growthPool = nullptr) : m_growthPool(growthPool) {}
  // Reset(true).
  ~LinearAllocator();
  LinearAllocator(const LinearAllocator&) = delete;
  LinearAllocator& operator=(const LinearAllocator&) = delete;

  // Sets the minimum usable size of the first growth block (while no growth block exists) and of
  // every later one, and gives an arena without blocks an initial block of initialBlockSize bytes
  // from initialPool. False (OutOfMemory) when that block cannot be had: the arena stays without
  // an initial block and grows on demand.
  bool SetUp(uint32_t initialMinimum, uint32_t growthMinimum, uint32_t initialBlockSize,
             Tolm::Allocator* initialPool = nullptr);

  // Uninitialised memory of `size` bytes (0 allowed) aligned to `alignment` (a power of two), or
  // null (see the failures above).
  void* Allocate(size_t size, size_t alignment) {
    const uintptr_t mask = alignment - 1;
    const uintptr_t cursor = reinterpret_cast<uintptr_t>(m_cursor);
    const uintptr_t end = reinterpret_cast<uintptr_t>(m_blockEnd);
    const uintptr_t p = (cursor + mask) & ~mask;
    if ((alignment & mask) == 0 && alignment != 0 && p >= cursor && p <= end && size <= end - p && end != 0) {
      m_cursor = reinterpret_cast<char*>(p + size);
      if (m_firstAllocation == nullptr) m_firstAllocation = reinterpret_cast<char*>(p);
      return reinterpret_cast<void*>(p);
    }
    return AllocateSlow(size, alignment);
  }

  // Adds a growth block that holds `size` bytes at `alignment`; its first usable byte, or null.
  void* Grow(size_t alignment, size_t size);

  // Frees every growth block, newest first. freeAll false: the initial block stays and the next
  // allocation starts at its beginning. freeAll true: the initial block is freed too and the
  // arena is empty; a second such reset does nothing. The minimums are kept.
  void Reset(bool freeAll);

  // State, for the owner's statistics and for tests.
  const char* Cursor() const { return m_cursor; }
  const char* BlockStart() const { return m_blockStart; }
  const char* BlockEnd() const { return m_blockEnd; }
  const char* FirstAllocation() const { return m_firstAllocation; }
  bool HasGrown() const { return m_growthBlock != nullptr; }
  uint32_t GrowthBlockCount() const;
  uint32_t InitialMinimum() const { return m_initialMinimum; }
  uint32_t GrowthMinimum() const { return m_growthMinimum; }

 private:
  // The five state words, copied into a growth block's header and restored from it.
  struct State;

  void* AllocateSlow(size_t size, size_t alignment);

  char* m_cursor = nullptr;
  State* m_growthBlock = nullptr;  // header of the newest growth block
  char* m_blockStart = nullptr;
  char* m_firstAllocation = nullptr;
  char* m_blockEnd = nullptr;
  uint32_t m_initialMinimum = kDefaultMinimum;
  uint32_t m_growthMinimum = kDefaultMinimum;
  Tolm::Allocator* m_growthPool;
};
