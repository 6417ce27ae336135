#pragma once
// The block cache of the asynchronous device: fixed-size aligned blocks keyed by (native file,
// offset), an idle list ordered by last use, and the pool of chain nodes through which blocks are
// handed to callers by reference. The device calls everything here under its own lock; only the
// node pool has a lock of its own.
#include <cstdint>

#include "runtime/tolm/base/Containers.h"
#include "runtime/tolm/memory/NodePool.h"

namespace Tolm {

class Allocator;
struct AsynchNative;

// Offset of an empty block.
constexpr uint64_t kAsynchNoOffset = ~uint64_t{0};

struct AsynchBlockKey {
  const AsynchNative* native = nullptr;
  uint64_t offset = kAsynchNoOffset;

  bool operator<(const AsynchBlockKey& other) const {
    if (native != other.native) return reinterpret_cast<uintptr_t>(native) < reinterpret_cast<uintptr_t>(other.native);
    return offset < other.offset;
  }
  bool operator==(const AsynchBlockKey& other) const { return native == other.native && offset == other.offset; }
};

// One cache block: its descriptor and its buffer. A block is idle (in the idle list) when no
// chain holds it and no read fills it.
struct AsynchCacheBlock : RbLinks {
  AsynchBlockKey key;          // offset kAsynchNoOffset when empty
  uint32_t size = 0;           // valid bytes (the last block of a file is shorter)
  uint32_t stamp = 0;          // use stamp: higher is more recent
  uint32_t refs = 0;           // chain nodes that hold it
  uint32_t retries = 0;        // retries its last read needed
  uint8_t* data = nullptr;     // block size bytes, aligned
  AsynchCacheBlock* next = nullptr;  // idle list
  AsynchCacheBlock* prev = nullptr;
  AsynchCacheBlock* nextAll = nullptr;  // every block the cache owns
  uint8_t inMap = 0;
  uint8_t loading = 0;
  uint8_t idle = 0;
  uint8_t unused = 0;  // loaded and not yet used (read ahead): the cache grows before taking it
};

// A piece of a result chain: size bytes of a cache block from start on.
struct AsynchBuffer {
  AsynchBuffer* next = nullptr;
  AsynchCacheBlock* block = nullptr;
  uint32_t start = 0;
  uint32_t size = 0;

  const uint8_t* GetData() const { return block->data + start; }
};

class AsynchCache {
 public:
  AsynchCache() = default;
  ~AsynchCache();
  AsynchCache(const AsynchCache&) = delete;
  AsynchCache& operator=(const AsynchCache&) = delete;

  // capacity: the most blocks the cache may hold; initial < 0 switches the cache off. The first
  // `initial` blocks are made at once. False when the heap refuses them (the cache then holds what
  // it got).
  bool Init(Allocator* heap, uint32_t blockSize, uint32_t alignment, uint32_t capacity, int32_t initial,
            uint32_t chainNodes);

  bool IsEnabled() const { return m_enabled; }
  bool HasBlocks() const { return m_blockCount != 0; }
  uint32_t GetBlockSize() const { return m_blockSize; }
  uint32_t GetBlockCount() const { return m_blockCount; }
  uint32_t GetCapacity() const { return m_capacity; }
  uint32_t GetPeakBlocksInUse() const { return m_peakInUse; }
  uint32_t GetPeakNodes() const { return m_nodes ? m_nodes->GetPeakTaken() : 0; }
  uint32_t GetIdleCount() const;

  // The block holding the file's data at the block-aligned offset; null when not cached.
  AsynchCacheBlock* Find(const AsynchNative* native, uint64_t offset);
  // An idle block for a new read, taken out of the idle list and out of the map: the least recently
  // used one (never used ones first). Grows the cache when none is idle, or when the least recently
  // used one still holds data read ahead and not used yet; null at capacity.
  AsynchCacheBlock* Choose();
  // Whether Choose can give a block without dropping data read ahead and not used yet.
  bool HasSpareBlock() const;
  // A block chosen for a read gets its key and is marked loading.
  void BeginLoad(AsynchCacheBlock* block, const AsynchNative* native, uint64_t offset);
  // The read has filled size bytes: the block enters the map and, when idle, the idle list.
  void EndLoad(AsynchCacheBlock* block, uint32_t size);
  // The read failed or was dropped: the block is emptied.
  void AbandonLoad(AsynchCacheBlock* block);
  // Marks the block as just used (an idle one moves to the recent end of the idle list).
  void Touch(AsynchCacheBlock* block);
  // A block a stream read in order has used up: an idle one is the first to be taken again.
  void Demote(AsynchCacheBlock* block);

  // Chain nodes. TakeNode refs the block; null when the pool cannot grow.
  AsynchBuffer* TakeNode(AsynchCacheBlock* block, uint32_t start, uint32_t size);
  // Gives every node of the chain back and drops the block references.
  void ReleaseChain(AsynchBuffer* chain);

  // Empties every block of the file (held ones leave the map and come back empty when released).
  void DropFile(const AsynchNative* native);
  // Frees the blocks no chain holds; with `all` every block and the node pool.
  void Release(bool all);

 private:
  using Map = RedBlackTree<AsynchCacheBlock, AsynchBlockKey, &AsynchCacheBlock::key>;

  bool Grow(uint32_t count);
  void PushIdleFront(AsynchCacheBlock* block);
  void PushIdleBack(AsynchCacheBlock* block);
  void RemoveIdle(AsynchCacheBlock* block);
  void Unmap(AsynchCacheBlock* block);
  void Unref(AsynchCacheBlock* block);
  void NoteInUse();

  Allocator* m_heap = nullptr;
  bool m_enabled = false;
  uint32_t m_blockSize = 0;
  uint32_t m_alignment = 0;
  uint32_t m_capacity = 0;
  uint32_t m_blockCount = 0;
  uint32_t m_growth = 1;
  uint32_t m_clock = 0;
  uint32_t m_idle = 0;
  uint32_t m_peakInUse = 0;
  uint32_t m_nodeGrowth = 32;
  Map m_map;
  AsynchCacheBlock* m_idleHead = nullptr;  // least recently used first
  AsynchCacheBlock* m_idleTail = nullptr;
  AsynchCacheBlock* m_all = nullptr;
  NodePool* m_nodes = nullptr;
};

}  // namespace Tolm
