#include "system/containers/ChunkedBlockPool.h"

#include <cmath>
#include <cstring>
#include <new>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/handles/RefCounted.h"

namespace {

using RecordRef = CountedRef<RefCounted>;

constexpr size_t kWord = alignof(void*);

constexpr size_t RoundUp(size_t v) { return (v + kWord - 1) / kWord * kWord; }

// The pointer-sized slot before each payload holds the block index.
constexpr size_t kIndexSlot = RoundUp(sizeof(uint32_t));

static_assert(ChunkedBlockPool::kRecordRefOffset % alignof(RecordRef) == 0 &&
                  ChunkedBlockPool::kRecordRefOffset + sizeof(RecordRef) <= ChunkedBlockPool::kBlockSize,
              "the record's counted reference lies inside the payload, aligned");

}  // namespace

ChunkedBlockPool::ChunkedBlockPool(float initialChunks) { Init(initialChunks); }

ChunkedBlockPool::~ChunkedBlockPool() { FreeAll(); }

uint32_t ChunkedBlockPool::BlockStride() const {
  return uint32_t(kIndexSlot + RoundUp(m_blockSize) + RoundUp(m_blockExtra));
}

size_t ChunkedBlockPool::ChunkBytes() const {
  return RoundUp(sizeof(Chunk)) + RoundUp(m_chunkHeaderExtra) + size_t(m_blocksPerChunk) * BlockStride();
}

char* ChunkedBlockPool::PayloadAt(Chunk* chunk, uint32_t i) const {
  return reinterpret_cast<char*>(chunk) + RoundUp(sizeof(Chunk)) + RoundUp(m_chunkHeaderExtra) +
         size_t(i) * BlockStride() + kIndexSlot;
}

ChunkedBlockPool::Chunk* ChunkedBlockPool::ChunkOf(void* payload) const {
  char* p = static_cast<char*>(payload);
  uint32_t index;
  std::memcpy(&index, p - kIndexSlot, sizeof index);
  return reinterpret_cast<Chunk*>(p - kIndexSlot - size_t(index) * BlockStride() - RoundUp(m_chunkHeaderExtra) -
                                  RoundUp(sizeof(Chunk)));
}

bool ChunkedBlockPool::Init(float initialChunks) {
  m_blocksPerChunk = kBlocksPerChunk;
  m_maxChunks = kMaxChunks;
  m_blockSize = kBlockSize;
  m_spareReleaseLimit = kSpareReleaseLimit;
  m_chunkHeaderExtra = kChunkHeaderExtra;
  m_blockExtra = kBlockExtra;
  const float wanted = std::ceil(initialChunks);
  const uint32_t chunks = wanted > 0.0f ? (wanted < 65536.0f ? uint32_t(wanted) : 65536u) : 0u;
  for (uint32_t i = 0; i < chunks; ++i) AddChunk();
  return true;
}

bool ChunkedBlockPool::AddChunk() {
  void* memory = Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, ChunkBytes(), 0, m_heap);
  if (memory == nullptr) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return false;
  }
  Chunk* chunk = ::new (memory) Chunk{};
  chunk->freeHead = nullptr;
  chunk->freeCount = m_blocksPerChunk;
  for (uint32_t i = 0; i < m_blocksPerChunk; ++i) {
    char* payload = PayloadAt(chunk, i);
    std::memcpy(payload - kIndexSlot, &i, sizeof i);
    ::new (payload + kRecordRefOffset) RecordRef();
    FreeList::Push(payload, &chunk->freeHead);
  }
  m_chunks.PushFront(&chunk->link);
  m_freeBlocks += m_blocksPerChunk;
  ++m_chunkCount;
  return true;
}

void* ChunkedBlockPool::Allocate() {
  Tolm::ScopedLock lock(&m_lock);
  if (m_freeBlocks == 0) {
    if (m_chunkCount >= m_maxChunks) {
      Tolm::SetLastError(Tolm::OutOfRange);
      return nullptr;
    }
    if (m_spareChunk != nullptr) {
      m_chunks.PushFront(&m_spareChunk->link);
      m_freeBlocks += m_blocksPerChunk;
      ++m_chunkCount;
      m_spareChunk = nullptr;
    } else if (!AddChunk()) {
      return nullptr;
    }
  }
  Chunk* chunk = AsChunk(m_chunks.Head());
  void* payload = FreeList::TakeFirst(&chunk->freeHead);
  if (payload == nullptr) {  // the free blocks are not at the head: the list was corrupted
    Tolm::SetLastError(Tolm::Corrupted);
    return nullptr;
  }
  if (--chunk->freeCount == 0) {
    m_chunks.Unlink(&chunk->link);
    m_chunks.PushBack(&chunk->link);
  }
  --m_freeBlocks;
  return payload;
}

void* ChunkedBlockPool::AllocateRecord() {
  void* payload = Allocate();
  if (payload != nullptr) ::new (static_cast<char*>(payload) + kRecordRefOffset) RecordRef();
  return payload;
}

void ChunkedBlockPool::Free(void* payload) {
  if (payload == nullptr) return;
  Tolm::ScopedLock lock(&m_lock);
  Chunk* chunk = ChunkOf(payload);
  std::launder(reinterpret_cast<RecordRef*>(static_cast<char*>(payload) + kRecordRefOffset))->Release();
  FreeList::Push(payload, &chunk->freeHead);
  ++chunk->freeCount;
  ++m_freeBlocks;
  if (m_chunks.Head() != &chunk->link) {
    m_chunks.Unlink(&chunk->link);
    m_chunks.PushFront(&chunk->link);
  }
  if (m_spareChunk != nullptr && chunk->freeCount > m_spareReleaseLimit) {
    FreeChunkMemory(m_spareChunk);
    m_spareChunk = nullptr;
  }
  if (chunk->freeCount == m_blocksPerChunk) {
    if (m_spareChunk != nullptr) {
      ReleaseChunk(chunk);
    } else {
      m_chunks.Unlink(&chunk->link);
      m_spareChunk = chunk;
      m_freeBlocks -= m_blocksPerChunk;
      --m_chunkCount;
    }
  }
}

void ChunkedBlockPool::ReleaseChunk(Chunk* chunk) {
  m_freeBlocks -= m_blocksPerChunk;
  --m_chunkCount;
  m_chunks.Unlink(&chunk->link);
  FreeChunkMemory(chunk);
}

void ChunkedBlockPool::FreeChunkMemory(Chunk* chunk) {
  chunk->~Chunk();
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, chunk, nullptr);
}

void ChunkedBlockPool::FreeAll() {
  Tolm::ScopedLock lock(&m_lock);
  while (m_chunks.Head() != nullptr) {
    Chunk* chunk = AsChunk(m_chunks.Head());
    m_freeBlocks -= m_blocksPerChunk;
    --m_chunkCount;
    m_chunks.Unlink(&chunk->link);
    FreeChunkMemory(chunk);
  }
  if (m_spareChunk != nullptr) FreeChunkMemory(m_spareChunk);
  m_spareChunk = nullptr;
}

uint32_t ChunkedBlockPool::ChunkCount() {
  Tolm::ScopedLock lock(&m_lock);
  return m_chunkCount;
}

uint32_t ChunkedBlockPool::FreeBlocks() {
  Tolm::ScopedLock lock(&m_lock);
  return m_freeBlocks;
}

bool ChunkedBlockPool::HasSpareChunk() {
  Tolm::ScopedLock lock(&m_lock);
  return m_spareChunk != nullptr;
}
