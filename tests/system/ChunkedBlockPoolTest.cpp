#include "system/containers/ChunkedBlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/handles/RefCounted.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ChunkedBlockPoolTestFile {

struct Counted final : RefCounted {
  explicit Counted(int* deleted) : m_deleted(deleted) {}
  void DeleteThis() override {
    ++*m_deleted;
    delete this;
  }
  int* m_deleted;
};

CountedRef<RefCounted>& RefOf(void* payload) {
  return *std::launder(reinterpret_cast<CountedRef<RefCounted>*>(static_cast<char*>(payload) +
                                                                  ChunkedBlockPool::kRecordRefOffset));
}

// Takes every block of a fresh one-chunk pool.
std::vector<char*> TakeAll(ChunkedBlockPool& pool) {
  std::vector<char*> blocks;
  for (uint32_t i = 0; i < ChunkedBlockPool::kBlocksPerChunk; ++i) {
    blocks.push_back(static_cast<char*>(pool.Allocate()));
    EXPECT_NE(blocks.back(), nullptr) << i;
  }
  return blocks;
}

TEST(ChunkedBlockPoolTest, OneChunkServesItsBlocksFromTheHighestDown) {
  ChunkedBlockPool pool(1.0f);
  EXPECT_EQ(pool.ChunkCount(), 1u);
  EXPECT_EQ(pool.FreeBlocks(), 1024u);
  std::vector<char*> blocks = TakeAll(pool);
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i - 1] - blocks[i], ptrdiff_t(pool.BlockStride()));
  for (char* b : blocks) EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(void*), 0u);
  EXPECT_EQ(pool.FreeBlocks(), 0u);

  Tolm::ClearLastError();
  EXPECT_EQ(pool.Allocate(), nullptr);  // the 1025th: one chunk at most
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);

  for (size_t pick : {size_t(0), size_t(511), size_t(1023)}) {
    pool.Free(blocks[pick]);
    EXPECT_EQ(pool.Allocate(), blocks[pick]);
  }
  // Payload bytes are the caller's: the whole block is writable without disturbing neighbours.
  std::memset(blocks[10], 0xAB, ChunkedBlockPool::kBlockSize);
  pool.Free(blocks[11]);
  EXPECT_EQ(pool.Allocate(), blocks[11]);
}

TEST(ChunkedBlockPoolTest, AWhollyFreeChunkBecomesTheSpareAndComesBackWithoutMemory) {
  MemoryProbe probe;
  ChunkedBlockPool pool(1.0f);
  ASSERT_EQ(probe.allocs, 1);
  std::vector<char*> blocks = TakeAll(pool);
  std::reverse(blocks.begin(), blocks.end());
  for (char* b : blocks) pool.Free(b);
  EXPECT_EQ(pool.ChunkCount(), 0u);
  EXPECT_EQ(pool.FreeBlocks(), 0u);
  EXPECT_TRUE(pool.HasSpareChunk());
  EXPECT_EQ(probe.frees, 0);

  void* again = pool.Allocate();  // re-linked, no new memory
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(probe.allocs, 1);
  EXPECT_EQ(pool.ChunkCount(), 1u);
  EXPECT_FALSE(pool.HasSpareChunk());
  EXPECT_EQ(pool.FreeBlocks(), 1023u);
}

TEST(ChunkedBlockPoolTest, FractionalStartCountsAndTheChunkLimit) {
  struct Case {
    float initial;
    uint32_t chunks;
  };
  for (const Case& c : {Case{0.0f, 0}, Case{-1.0f, 0}, Case{1.0f, 1}, Case{2.5f, 3}}) {
    ChunkedBlockPool pool(c.initial);
    EXPECT_EQ(pool.ChunkCount(), c.chunks) << c.initial;
    EXPECT_EQ(pool.FreeBlocks(), c.chunks * 1024) << c.initial;
  }

  // With three chunks listed the limit of one stops any growth once their blocks are used.
  ChunkedBlockPool pool(2.5f);
  std::vector<void*> blocks;
  for (int i = 0; i < 3 * 1024; ++i) blocks.push_back(pool.Allocate());
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), nullptr), 0);
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
  EXPECT_EQ(pool.Allocate(), nullptr);

  // A pool with no chunks adds one on demand (zero is below the limit).
  ChunkedBlockPool empty(0.0f);
  EXPECT_NE(empty.Allocate(), nullptr);
  EXPECT_EQ(empty.ChunkCount(), 1u);
}

TEST(ChunkedBlockPoolTest, TheSpareIsFreedOnceAListedChunkHasMoreThan614FreeBlocks) {
  for (uint32_t freed : {614u, 615u}) {
    MemoryProbe probe;
    ChunkedBlockPool pool(2.0f);  // chunk A (older) and chunk B (head)
    std::vector<char*> all;
    for (int i = 0; i < 2048; ++i) all.push_back(static_cast<char*>(pool.Allocate()));
    // The first 1024 blocks came from the head chunk (B), the rest from A.
    std::vector<char*> fromB(all.begin(), all.begin() + 1024);
    std::vector<char*> fromA(all.begin() + 1024, all.end());
    for (char* b : fromB) pool.Free(b);  // B wholly free: the spare
    ASSERT_TRUE(pool.HasSpareChunk());
    ASSERT_EQ(pool.ChunkCount(), 1u);
    const int freesBefore = probe.frees;
    for (uint32_t i = 0; i < freed; ++i) pool.Free(fromA[i]);
    EXPECT_EQ(pool.HasSpareChunk(), freed <= 614) << freed;
    EXPECT_EQ(probe.frees - freesBefore, freed <= 614 ? 0 : 1) << freed;
  }
}

TEST(ChunkedBlockPoolTest, AChunkEmptiedWhileASpareExistsBecomesTheNewSpare) {
  MemoryProbe probe;
  ChunkedBlockPool pool(2.0f);
  std::vector<char*> all;
  for (int i = 0; i < 2048; ++i) all.push_back(static_cast<char*>(pool.Allocate()));
  for (int i = 0; i < 1024; ++i) pool.Free(all[i]);
  ASSERT_TRUE(pool.HasSpareChunk());
  const int freesBefore = probe.frees;
  for (int i = 1024; i < 2048; ++i) pool.Free(all[i]);
  EXPECT_TRUE(pool.HasSpareChunk());
  EXPECT_EQ(pool.ChunkCount(), 0u);
  EXPECT_EQ(pool.FreeBlocks(), 0u);
  EXPECT_EQ(probe.frees - freesBefore, 1);  // the old spare went
  // The new spare is the second chunk: its last freed block is the first handed out again.
  EXPECT_EQ(pool.Allocate(), all[2047]);
}

TEST(ChunkedBlockPoolTest, RecordsReleaseTheirCountedReferenceOnFree) {
  int deleted = 0;
  ChunkedBlockPool pool(1.0f);
  void* record = pool.AllocateRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(RefOf(record).Get(), nullptr);
  RefOf(record).Assign(new Counted(&deleted));
  CountedRef<RefCounted> keep = RefOf(record);
  pool.Free(record);
  EXPECT_EQ(deleted, 0);  // still held outside
  EXPECT_EQ(keep.GetCount(), 1u);
  keep.Release();
  EXPECT_EQ(deleted, 1);

  void* last = pool.AllocateRecord();
  RefOf(last).Assign(new Counted(&deleted));
  pool.Free(last);  // the last reference: the object goes with the block
  EXPECT_EQ(deleted, 2);

  void* plain = pool.Allocate();  // never wrote its reference: freeing it is safe
  pool.Free(plain);
  pool.Free(nullptr);
  EXPECT_TRUE(pool.HasSpareChunk());  // every block back: the chunk waits as the spare
}

TEST(ChunkedBlockPoolTest, RefusedChunksAndFreeAll) {
  MemoryProbe probe;
  probe.refuse = true;
  ChunkedBlockPool pool(2.0f);  // both chunks refused: an empty pool, not an error
  EXPECT_EQ(pool.ChunkCount(), 0u);
  Tolm::ClearLastError();
  EXPECT_EQ(pool.Allocate(), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
  EXPECT_FALSE(pool.AddChunk());
  probe.refuse = false;

  void* block = pool.Allocate();
  ASSERT_NE(block, nullptr);
  pool.Free(block);  // the chunk becomes the spare
  pool.AddChunk();
  pool.FreeAll();
  EXPECT_EQ(pool.ChunkCount(), 0u);
  EXPECT_FALSE(pool.HasSpareChunk());
  EXPECT_EQ(probe.frees, probe.allocs);
  EXPECT_EQ(probe.allocs, 2);
}

TEST(ThreadedChunkedBlockPoolTest, ThreadsShareOneChunkWithoutHandingABlockOutTwice) {
  ChunkedBlockPool pool(1.0f);
  constexpr int kThreads = 4;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint64_t*> held;
      const uint64_t mark = 0x1000u + uint64_t(t);
      for (int i = 0; i < 20000; ++i) {
        if (held.size() < 200 && (i % 3) != 2) {
          auto* b = static_cast<uint64_t*>(pool.AllocateRecord());
          if (b == nullptr) continue;
          b[1] = mark;
          b[2] = uint64_t(i);
          held.push_back(b);
        } else if (!held.empty()) {
          uint64_t* b = held[size_t(i) % held.size()];
          if (b[1] != mark) ++failures[t];
          held.erase(std::find(held.begin(), held.end(), b));
          pool.Free(b);
        }
      }
      for (uint64_t* b : held) {
        if (b[1] != mark) ++failures[t];
        pool.Free(b);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(pool.ChunkCount() + (pool.HasSpareChunk() ? 1u : 0u), 1u);
  EXPECT_EQ(pool.FreeBlocks(), pool.ChunkCount() * 1024u);
}

}  // namespace ChunkedBlockPoolTestFile
