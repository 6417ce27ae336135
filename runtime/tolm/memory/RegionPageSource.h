#pragma once
// A page source that hands out blocks of one region reserved (and made usable) by its owner.
//
// Blocks have a power-of-two size. Each block has a 2-bit state (0 = free, 1 = in use,
// 3 = in use and the last block of its allocation); the free ranges are kept in two trees, one
// ordered by address and one by length. Requests without an address take the best fit by length
// from the bottom, or with kPageTopDown the highest free range that fits, from its top; a request
// at an address takes exactly those blocks when they are free. Freed ranges merge with their free
// neighbours. The reserve and commit bits mean nothing here (the region is already usable).
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/memory/PageSource.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class RegionPageSource : public PageSource {
 public:
  // base: 4 KB aligned; blockSize: a power of two of at least 4096. The region holds
  // size / blockSize whole blocks. The bookkeeping is mapped by the source itself.
  RegionPageSource(void* base, size_t size, size_t blockSize);
  ~RegionPageSource() override;
  RegionPageSource(const RegionPageSource&) = delete;
  RegionPageSource& operator=(const RegionPageSource&) = delete;

  bool IsValid() const { return m_states != nullptr; }

  void* AllocPages(void* address, size_t size, uint32_t flags) override;
  // flags == kPageReserve: nothing to decommit, the blocks stay in use. Otherwise the whole
  // allocation starting at address is freed, whatever size is passed.
  bool FreePages(void* address, size_t size, uint32_t flags) override;
  // In use: the blocks of the allocation from the address on (committed); free: the free range
  // from the address on (allocation base null). False outside the region.
  bool QueryPages(const void* address, RegionInfo* out) override;
  // Top-down placement is the only option this source offers.
  bool IsValidFlags(uint32_t flags) const override { return flags == kPageTopDown; }
  size_t GetGranularity() const override { return m_blockSize; }
  size_t GetPageSize() const override { return m_blockSize; }

  size_t GetFreeBlocks();
  size_t GetFreeRangeCount();

  struct Range;

 private:
  uint32_t GetState(size_t block) const;
  void SetState(size_t block, uint32_t state);
  Range* NewRange(size_t start, size_t length);  // in blocks
  void AddRange(size_t start, size_t length);
  void RemoveRange(Range* range);
  void Rebuild();
  void Take(size_t start, size_t length);  // marks blocks in use, the last one closing the allocation

  uintptr_t m_base = 0;
  size_t m_blockCount = 0;
  size_t m_blockSize = 0;
  uint32_t m_blockShift = 0;
  uint32_t* m_states = nullptr;  // 16 blocks per word
  Range* m_byAddress = nullptr;
  Range* m_byLength = nullptr;

  Range* m_nodes = nullptr;  // one per possible free range
  Range* m_spareNodes = nullptr;
  size_t m_mappedBytes = 0;
  size_t m_freeBlocks = 0;
  size_t m_rangeCount = 0;
  uint32_t m_seed = 0x9E3779B9u;
  CriticalSection m_lock;
};

}  // namespace Tolm
