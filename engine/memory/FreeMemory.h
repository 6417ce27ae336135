#pragma once
// The engine's choice of allocator for a request: a small-block pool, whole pages, or the pool
// the caller named. Written only at memory set-up and shutdown (main thread, no other engine
// thread running); read without locks from every thread.
#include <cstddef>
#include <cstdint>

namespace Tolm {
class Allocator;
}

namespace FreeMemory {

extern Tolm::Allocator* DefaultPool;
extern Tolm::Allocator* Pool2;          // a heap of its own; never served by the small-block pools
extern Tolm::Allocator* Pool3;          // a heap of its own; whole pages only for nearly full last pages
extern Tolm::Allocator* ExclusivePool;  // the other heap the small-block pools never serve
extern Tolm::Allocator* PageAllocator;  // whole 4 KB pages (null: no page allocator)
extern bool PageAllocatorBypass;        // on: no request is ever sent to the page allocator

constexpr uint32_t kSmallPoolCount = 16;  // cells of 4, 8, ... 64 bytes
constexpr uint32_t kSmallPoolMaxSize = 64;

struct SmallPool {
  Tolm::Allocator* allocator = nullptr;
  uint32_t cellSize = 0;
  uint32_t alignment = 0;
};

// Makes the allocator the small-block pool for cells of cellSize bytes (a multiple of 4 from 4 to
// 64) with the given alignment (a power of two); it replaces the pool of that size. False when
// the size or alignment is unusable.
bool RegisterSmallPool(Tolm::Allocator* allocator, uint32_t cellSize, uint32_t alignment);
void UnregisterSmallPool(Tolm::Allocator* allocator);
void ClearSmallPools();
const SmallPool& GetSmallPool(uint32_t index);

// Alignment -1 (or any negative value): 4 when the size is not a multiple of 8, 8 when it is not
// a multiple of 16, else 16.
int32_t DeriveAlignment(size_t size, int32_t alignment);

// The small-block pool for the request (size and alignment rounded up to a cell of at most 64
// bytes whose pool keeps at least that alignment), or null.
Tolm::Allocator* FindPool(size_t size, int32_t alignment);

// The allocator to pass to the memory interface for a request in the given pool:
// 1. unless the pool is Pool2 or ExclusivePool, a matching small-block pool;
// 2. else, with a page allocator and no bypass, the page allocator when the bytes left over in the
//    request's last 4 KB page are fewer than size/16 (size/64 for Pool3);
// 3. else the pool itself (also when it is null). Never fails.
Tolm::Allocator* SelectAllocator(size_t size, int32_t alignment, Tolm::Allocator* pool);

// Resizes block to size bytes for the allocator chosen for the new size (null: the main heap),
// passing the source file and line to the memory interface for the memory log. A null block is a
// fresh raw block; a block the allocator owns is resized by it; any other is moved into a new raw
// block of the allocator (the smaller of the two sizes copied) and released to its owner. Null
// when no block can be had (the old block stays valid) or the block has no owner (NotFound).
void* Realloc(Tolm::Allocator* allocator, void* block, size_t size, const char* file, uint16_t line);

}  // namespace FreeMemory
