#pragma once
// Pools of fixed-size nodes carved from heap blocks.
//
// NodeBlock: one block of `count` equal nodes with a free list threaded through the first word of
// every free node. NodePool: a list of such blocks; a node comes from the first block that has
// one, a new block is added when all are used up, and a freed node goes back to the block whose
// storage holds it. Blocks are given back only all at once.
#include <cstddef>
#include <cstdint>

#include "system/containers/HeapArray.h"

namespace Tolm {
class Allocator;
}

struct NodeBlock {
  void* base = nullptr;  // count x node size bytes, or null without storage
  void* free = nullptr;  // first free node; null when exhausted or without storage
  uint32_t count = 0;    // nodes in the block; kept by every operation

  // (Re)creates the storage, zero-filled, every node free in address order. False when count is 0
  // (BadParameter), the node is smaller than a pointer (BadParameter) or the memory interface
  // refuses the block (OutOfMemory); the block is then left without storage.
  bool Init(uint32_t nodeSize, Tolm::Allocator* pool = nullptr);
  // Frees the storage; base and free become null, count stays.
  void Release();
  // The first free node, unlinked; null when the block is exhausted.
  void* TakeFree();
  // Puts a node of this block back at the front of its free list.
  void PutFree(void* node);
  // base <= address < base + count x node size.
  bool Owns(const void* address, uint32_t nodeSize) const;
};

// The pool's code, shared by every node size.
class NodePoolBase {
 public:
  static constexpr uint32_t kNewBlocksFirst = 0x80000000u;  // config bit 31
  static constexpr uint32_t kNodesPerBlockMask = 0x7FFFFFFFu;

  NodePoolBase(uint32_t nodeSize, uint32_t config) : m_nodeSize(nodeSize), m_config(config) {}
  ~NodePoolBase();
  NodePoolBase(const NodePoolBase&) = delete;
  NodePoolBase& operator=(const NodePoolBase&) = delete;

  // A free node, adding a block when every block is used up; null (last error set) when the pool
  // has no node count yet or a new block cannot be had.
  void* Alloc();
  // Returns a node to the block that owns it; a node that no block owns is ignored (false).
  bool Free(void* node);
  // Frees every block with its storage and empties the block list. Nodes in use are abandoned.
  void ReleaseAll();

  uint32_t Config() const { return m_config; }
  // The owner sets the node count (bits 0-30) and the front flag (bit 31) before the first Alloc.
  void SetConfig(uint32_t config) { m_config = config; }
  uint32_t NodeSize() const { return m_nodeSize; }
  uint32_t BlockCount() const { return m_blocks.Count(); }
  const NodeBlock* BlockAt(uint32_t i) const { return m_blocks[i]; }

 private:
  uint32_t m_nodeSize;
  uint32_t m_config;
  HeapArray<NodeBlock*> m_blocks;  // in search order
};

template <uint32_t Size>
class NodePool : public NodePoolBase {
  static_assert(Size >= sizeof(void*), "a free node holds the link to the next one");

 public:
  explicit NodePool(uint32_t config = 0) : NodePoolBase(Size, config) {}
};
