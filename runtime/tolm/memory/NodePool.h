#pragma once
// A pool of small fixed-size nodes carved from blocks taken through the memory interface. Blocks
// are only given back when the pool is destroyed. The block list and the free list are guarded by
// the pool's lock.
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class Allocator;

// A free node links to the next one; a node in use is the caller's 16 bytes behind the link.
struct PoolNode {
  PoolNode* next;
  uint32_t words[4];
};

class NodePool {
 public:
  explicit NodePool(Allocator* allocator = nullptr);  // null: the main heap
  // Grows by blockCount nodes at once when it is not 0.
  NodePool(uint32_t blockCount, Allocator* allocator);
  ~NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  // Adds one block of n nodes to the free list. False when n is 0, when the node count would pass
  // 32 bits, or when the memory interface refuses the block.
  bool Grow(uint32_t n);
  // A free node, or null when none is left (the owner decides whether to grow).
  PoolNode* Take();
  void Give(PoolNode* node);

  uint32_t GetNodeCount() const { return m_nodeCount; }
  uint32_t GetFreeCount() const { return m_freeCount; }
  uint32_t GetTakenCount() const { return m_takenCount; }
  uint32_t GetPeakTaken() const { return m_peakTaken; }
  uint32_t GetBlockCount() const { return m_blockCount; }
  Allocator* GetAllocator() const { return m_allocator; }

 private:
  // Record of one block in the pool's circular block list.
  struct Block {
    Block* prev;
    Block* next;
    PoolNode* nodes;
  };

  CriticalSection m_lock{kDefaultSpinCount};
  uint32_t m_takenCount = 0;
  uint32_t m_peakTaken = 0;
  uint32_t m_freeCount = 0;
  uint32_t m_blockCount = 0;
  Allocator* m_allocator;
  Block m_blocks;  // list head; empty when it links to itself
  PoolNode* m_free = nullptr;
  uint32_t m_nodeCount = 0;
};

}  // namespace Tolm
