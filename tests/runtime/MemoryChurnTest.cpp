#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/FixedSizeAllocator.h"
#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/memory/SystemPageSource.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace MemoryChurnTestFile {

#ifdef GLS_SANITIZED
constexpr uint32_t kOperations = 100000;
#else
constexpr uint32_t kOperations = 1000000;
#endif
constexpr uint32_t kSlots = 1024;
constexpr double kMaxSizeLog2 = 20.0;  // 1 MiB

struct Slot {
  unsigned char* block = nullptr;
  size_t size = 0;
  Tolm::Allocator* allocator = nullptr;
  uint64_t stamp = 0;
};

// The first bytes and the last byte of every block carry a stamp; a block that overlaps another,
// or that the allocator reused while live, shows a wrong stamp when it is released.
size_t StampBytes(const Slot& slot) { return slot.size < sizeof(slot.stamp) ? slot.size : sizeof(slot.stamp); }
unsigned char TailByte(const Slot& slot) { return static_cast<unsigned char>(slot.stamp >> 11); }

void Stamp(const Slot& slot) {
  std::memcpy(slot.block, &slot.stamp, StampBytes(slot));
  if (slot.size > StampBytes(slot)) slot.block[slot.size - 1] = TailByte(slot);
}

bool StampHolds(const Slot& slot) {
  if (std::memcmp(slot.block, &slot.stamp, StampBytes(slot)) != 0) return false;
  return slot.size <= StampBytes(slot) || slot.block[slot.size - 1] == TailByte(slot);
}

class MemoryChurnTest : public RuntimeFixture {};

TEST_F(MemoryChurnTest, RandomTrafficThroughTheChainBalancesEveryAllocator) {
  {
    Tolm::MemoryInterface* memory = Tolm::GetMemoryInterface();
    Tolm::PageMap* map = Tolm::GetPageMap();
    Tolm::Allocator* heap = Tolm::GetMainHeap();
    ASSERT_NE(heap, nullptr);
    Tolm::FixedSizeAllocator small(32, 16, Tolm::GetSystemPageSource());
    Tolm::FreePageFixedSizeAllocator medium(128, 16, Tolm::GetSystemPageSource());
    ASSERT_TRUE(small.IsRegistered());
    ASSERT_TRUE(medium.IsRegistered());

    // The heap sets itself up on first use (start-up has used it already); its baseline is what it
    // keeps once set up and trimmed: the blocks start-up left on it, in the segments that hold them.
    auto* dl = static_cast<Tolm::DLHeap283*>(heap);
    Tolm::MemFree(Tolm::MemAlloc(64, heap));
    heap->Trim();
    const uint64_t heapBaseline = heap->GetUsedBytes();
    const uint32_t liveBaseline = heap->GetLiveCount();
    const uint32_t segmentBaseline = dl->GetSegmentCount();

    std::mt19937_64 random(0x5EED1234ABCDull);
    std::uniform_real_distribution<double> sizeLog(0.0, kMaxSizeLog2);
    std::vector<Slot> slots(kSlots);
    uint64_t nextStamp = 1;
    uint32_t wrongOwner = 0, brokenStamp = 0, misaligned = 0, failed = 0;

    auto release = [&](Slot& slot) {
      if (!StampHolds(slot)) ++brokenStamp;
      Tolm::Allocator* owner = map->FindOwner(slot.block);
      if (owner != slot.allocator) ++wrongOwner;
      memory->Free(Tolm::kFreeRaw, slot.block, owner);
      slot = Slot{};
    };

    for (uint32_t op = 0; op < kOperations; ++op) {
      Slot& slot = slots[random() % kSlots];
      if (slot.block) {
        release(slot);
        continue;
      }
      size_t size = static_cast<size_t>(std::exp2(sizeLog(random)));
      if (size == 0) size = 1;
      const uint64_t pick = random();
      size_t alignment = 0;
      if (size <= 32 && pick % 2 == 0) {
        slot.allocator = &small;
      } else if (size <= 128 && pick % 3 == 0) {
        slot.allocator = &medium;
      } else {
        slot.allocator = heap;
        if (pick % 8 == 1) alignment = size_t(16) << (pick >> 8) % 9;  // 16 B to 4 KiB
      }
      void* block = alignment ? memory->AllocAligned(Tolm::kAllocRaw, size, alignment, slot.allocator)
                              : memory->Alloc(Tolm::kAllocRaw, size, slot.allocator);
      if (!block) {
        ++failed;
        slot = Slot{};
        continue;
      }
      if (alignment && reinterpret_cast<uintptr_t>(block) % alignment != 0) ++misaligned;
      slot.block = static_cast<unsigned char*>(block);
      slot.size = size;
      slot.stamp = nextStamp++ * 0x9E3779B97F4A7C15ull;
      Stamp(slot);
    }
    for (Slot& slot : slots)
      if (slot.block) release(slot);

    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(wrongOwner, 0u);
    EXPECT_EQ(brokenStamp, 0u);
    EXPECT_EQ(misaligned, 0u);
    EXPECT_EQ(heap->GetLiveCount(), liveBaseline);
    EXPECT_EQ(small.GetLiveCount(), 0u);
    EXPECT_EQ(medium.GetLiveCount(), 0u);

    // Trimmed, the heap holds its baseline and one segment that is all free top, give or take the
    // size that top segment grew to (a page-map run is released whole or not at all). The baseline's
    // segments stay whole: they hold start-up's blocks, so none of them goes back, and top may have
    // moved on to a segment of its own.
    heap->Trim();
    EXPECT_LE(dl->GetSegmentCount(), segmentBaseline + 1);
    EXPECT_EQ(heap->GetUsedBytes(), dl->GetFootprint());
    EXPECT_LE(dl->GetFootprint() - dl->GetTopSize(), heapBaseline + 64);
    EXPECT_GE(heap->GetUsedBytes(), heapBaseline);
    EXPECT_LE(heap->GetUsedBytes(), heapBaseline + (size_t(1) << 20));
  }
}

}  // namespace MemoryChurnTestFile
