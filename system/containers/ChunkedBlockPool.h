#pragma once
// Fixed-size blocks handed out from large chunks allocated as a whole, so objects that come and go
// by the thousand cost no heap traffic of their own (the archive reader's short-lived 32-byte
// records). Thread-safe: every public operation runs under the pool's critical section.
//
// Chunks sit on one list, those with free blocks before the full ones, so allocation always takes
// from the head. At most one wholly free chunk is kept in reserve (the spare), off the list, and
// the pool adds or re-links a chunk only while fewer than maxChunks chunks are listed.
//
// Chunk layout: a header {list link, first free payload, free count}, chunkHeaderExtra unused
// bytes, then blocksPerChunk blocks of {32-bit block index in a pointer-sized slot, payload,
// blockExtra unused bytes}. The index finds a payload's chunk without a search. The index slot and
// the extras are widened to pointer alignment so that every payload is pointer-aligned.
//
// A payload is a record whose counted reference sits at kRecordRefOffset: AllocateRecord clears
// it, Free releases it (a block never written there holds null, so plain Allocate users are safe).
// The release runs under the pool's lock: the released object must not call back into the pool.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"
#include "system/containers/IntrusiveLink.h"

namespace Tolm {
class Allocator;
}

class ChunkedBlockPool {
 public:
  static constexpr uint32_t kBlocksPerChunk = 1024;
  static constexpr uint32_t kMaxChunks = 1;
  static constexpr uint32_t kBlockSize = 32;
  static constexpr uint32_t kSpareReleaseLimit = 614;
  static constexpr uint32_t kChunkHeaderExtra = 12;
  static constexpr uint32_t kBlockExtra = 12;
  // The record's counted reference: its sixth 32-bit word, widened to an aligned pointer.
  static constexpr uint32_t kRecordRefOffset = 24;

  // Allocates from the runtime's main heap; builds ceil(initialChunks) chunks.
  explicit ChunkedBlockPool(float initialChunks = 1.0f);
  virtual ~ChunkedBlockPool();
  ChunkedBlockPool(const ChunkedBlockPool&) = delete;
  ChunkedBlockPool& operator=(const ChunkedBlockPool&) = delete;

  // Stores the start values and adds ceil(initialChunks) chunks (none for 0 or less); a chunk that
  // cannot be had is left out.
  bool Init(float initialChunks);
  // Allocates and links one chunk at the front; false when the memory is refused.
  bool AddChunk();

  // A payload, or null when no block is free and the pool may not or cannot add a chunk.
  void* Allocate();
  // Allocate, with the record's counted reference set to null.
  void* AllocateRecord();
  // Returns a block of this pool (releasing the record's counted reference first). Null is ignored.
  void Free(void* payload);
  // Frees every chunk and the spare; outstanding blocks are not looked at.
  void FreeAll();

  uint32_t ChunkCount();
  uint32_t FreeBlocks();
  bool HasSpareChunk();
  uint32_t BlocksPerChunk() const { return m_blocksPerChunk; }
  uint32_t BlockStride() const;  // bytes from one payload to the next in a chunk
  size_t ChunkBytes() const;     // size of one chunk allocation

 private:
  struct Chunk {
    IntrusiveListLink link;  // first: list nodes and chunks share their address
    void* freeHead;
    uint32_t freeCount;
  };

  Chunk* ChunkOf(void* payload) const;
  char* PayloadAt(Chunk* chunk, uint32_t i) const;
  void ReleaseChunk(Chunk* chunk);
  void FreeChunkMemory(Chunk* chunk);
  static Chunk* AsChunk(IntrusiveListLink* link) { return reinterpret_cast<Chunk*>(link); }

  Tolm::Allocator* m_heap = nullptr;
  IntrusiveList m_chunks;
  Chunk* m_spareChunk = nullptr;
  Tolm::CriticalSection m_lock;
  uint32_t m_blocksPerChunk = kBlocksPerChunk;
  uint32_t m_maxChunks = kMaxChunks;
  uint32_t m_blockSize = kBlockSize;
  uint32_t m_chunkCount = 0;
  uint32_t m_freeBlocks = 0;
  uint32_t m_spareReleaseLimit = kSpareReleaseLimit;
  uint32_t m_chunkHeaderExtra = kChunkHeaderExtra;
  uint32_t m_blockExtra = kBlockExtra;
};
