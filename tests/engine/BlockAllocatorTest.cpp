#include "engine/serialization/BlockAllocator.h"

#include <gtest/gtest.h>

#include <random>

#include "StreamTestSupport.h"

using StreamTest::Bytes;
using StreamTest::ItemSource;

namespace {

constexpr uint32_t kU16 = 0x50000, kU32 = 0x70000, kVector4 = 0xD0000;
constexpr uint32_t kSmallArrayOfU16 = (30u << 16) | (5u << 23);
constexpr uint32_t kSmallArrayOfSmallArrays = (30u << 16) | (30u << 23);

void Add(BlockAllocatorContext& context, uint32_t typeCode, uint32_t count, uint32_t typeId = 0) {
  BlockAllocatorEntry entry;
  entry.typeKey = BlockAllocatorEntry::MakeKey(typeId, typeCode);
  entry.count = count;
  context.entries.PushBack(entry);
}

class BlockAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(BlockAllocatorHeap::Create(), nullptr); }
  void TearDown() override {
    BlockAllocator::ReleaseBlock(holder);
    BlockAllocatorHeap::Destroy();
  }
  BlockAllocatorArenas* Arenas() { return static_cast<BlockAllocatorArenas*>(holder); }
  void* holder = nullptr;
};

TEST_F(BlockAllocatorTest, DescriptionSizesTheArenas) {
  BlockAllocatorContext context;
  Add(context, kU32, 10);
  Add(context, kVector4, 3);
  Add(context, kSmallArrayOfU16, 5);
  ASSERT_TRUE(BlockAllocator::CreateFromDescription(context, holder));
  BlockAllocatorArenas* a = Arenas();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->end1 - a->base, 98);
  EXPECT_EQ(a->cursor16 - a->base, 0);
  EXPECT_EQ(a->cursor8 - a->base, 48);
  EXPECT_EQ(a->cursor4 - a->base, 48);
  EXPECT_EQ(a->cursor2 - a->base, 88);
  EXPECT_EQ(a->cursor1 - a->base, 98);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a->base) % 16, 0u);

  EXPECT_EQ(BlockAllocator::Alloc(holder, 8, 4), nullptr);   // nothing 8-aligned was described
  EXPECT_EQ(BlockAllocator::Alloc(holder, 3, 4), nullptr);   // not an alignment class
  EXPECT_EQ(BlockAllocator::Alloc(holder, 4, 0), nullptr);   // size 0
  void* first = BlockAllocator::Alloc(holder, 0x110, 32);    // low byte 0x10: the 16-arena
  EXPECT_EQ(first, a->base);
  EXPECT_EQ(BlockAllocator::Alloc(holder, 16, 17), nullptr);  // one byte beyond the end
  EXPECT_EQ(a->cursor16 - a->base, 32);                       // unchanged by the refusal
  EXPECT_EQ(BlockAllocator::Alloc(holder, 16, 16), a->base + 32);  // exactly to the end
  EXPECT_EQ(BlockAllocator::Alloc(holder, 2, 10), a->base + 88);

  uint8_t* base = a->base;
  BlockAllocator::Detach(holder);
  EXPECT_EQ(holder, base);
}

TEST_F(BlockAllocatorTest, EmptyOrUnknownTypesMakeNoBlock) {
  BlockAllocatorContext context;
  Add(context, kU32, 0);
  Add(context, 19u << 16, 4, 0x12345678);  // an object of a class nobody registered
  ASSERT_TRUE(BlockAllocator::CreateFromDescription(context, holder));
  EXPECT_EQ(holder, nullptr);

  uint32_t size = 0, alignment = 0;
  ASSERT_TRUE(BlockAllocator::ElementLayout(0, kSmallArrayOfSmallArrays, &size, &alignment));
  EXPECT_EQ(size, sizeof(EngineArray<uint8_t>));
  ASSERT_TRUE(BlockAllocator::ElementLayout(0, 15u << 16, &size, &alignment));
  EXPECT_EQ(size, 36u);
  EXPECT_EQ(alignment, 4u);  // a 3x3 matrix is 4-aligned
}

TEST_F(BlockAllocatorTest, SingleFreesAreDroppedAndReleaseFreesTheBlock) {
  ASSERT_TRUE(BlockAllocator::Create(holder, 0, 0, 64, 0, 0));
  BlockAllocatorHeap* heap = BlockAllocatorHeap::Get();
  EXPECT_EQ(Tolm::FindBlockOwner(Arenas()->base), heap);
  uint32_t live = heap->GetLiveCount();
  uint32_t* piece = static_cast<uint32_t*>(BlockAllocator::Alloc(holder, 4, 8));
  ASSERT_NE(piece, nullptr);
  Tolm::MemFree(piece);  // dropped by the filter
  EXPECT_EQ(heap->GetLiveCount(), live);
  piece[1] = 7;  // still the block's memory

  // A free of another heap's block still passes.
  void* other = Tolm::MemAlloc(32);
  Tolm::MemFree(other);

  // A second Create on a holder that holds a block frees that block first.
  BlockAllocator::Detach(holder);
  ASSERT_TRUE(BlockAllocator::Create(holder, 16, 0, 0, 0, 0));
  EXPECT_EQ(heap->GetLiveCount(), live);
  BlockAllocator::Detach(holder);
  BlockAllocator::ReleaseBlock(holder);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(heap->GetLiveCount(), live - 1);
}

TEST_F(BlockAllocatorTest, AddBytesRecordsPlainTypes) {
  BlockAllocatorContext context;
  BlockAllocatorDescription::AddBytes(context, 10, 2);
  BlockAllocatorDescription::AddBytes(context, 6, 2);
  BlockAllocatorDescription::AddBytes(context, 64, 8);  // records nothing
  BlockAllocatorDescription::AddBytes(context, 32, 16);
  ASSERT_EQ(context.entries.Count(), 2u);
  EXPECT_EQ(context.entries[0].TypeCode(), kU16);
  EXPECT_EQ(context.entries[0].count, 8u);
  EXPECT_EQ(context.entries[1].TypeCode(), kVector4);
  EXPECT_EQ(context.entries[1].count, 2u);
  context.pendingPartial = 1;
  BlockAllocatorDescription::AddBytes(context, 3, 1);
  ASSERT_EQ(context.partialEntries.Count(), 1u);
  EXPECT_EQ(context.partialEntries[0].TypeCode(), 0x30000u);
}

TEST_F(BlockAllocatorTest, DescriptionRoundTripsAndReadsOlderVersions) {
  ItemSource source;
  BlockAllocatorContext written;
  Add(written, kU32, 10);
  Add(written, kVector4, 3, 0xABCDEF01);
  written.partialSerialization = 1;
  BlockAllocatorEntry partial;
  partial.typeKey = BlockAllocatorEntry::MakeKey(0, kU16);
  partial.count = 4;
  written.partialEntries.PushBack(partial);
  written.descriptionVersion = 0;  // writers always write 2
  Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& s) { EXPECT_TRUE(BlockAllocatorDescription::Serialize(s, written)); });
  EXPECT_EQ(bytes.size(), 2u + 1 + 4 + 2 * 12 + 4 + 12);
  EXPECT_EQ(bytes[0], 2);

  StreamTest::Reader r(source, bytes);
  BlockAllocatorContext read;
  ASSERT_TRUE(BlockAllocatorDescription::Serialize(r.stream, read));
  ASSERT_EQ(read.entries.Count(), 2u);
  EXPECT_EQ(read.entries[1].TypeId(), 0xABCDEF01u);
  EXPECT_EQ(read.entries[1].count, 3u);
  ASSERT_EQ(read.partialEntries.Count(), 1u);
  EXPECT_EQ(read.partialEntries[0].count, 4u);

  // Version 0: pairs are read and dropped.
  StreamTest::Reader v0(source, {0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0});
  BlockAllocatorContext old;
  ASSERT_TRUE(BlockAllocatorDescription::Serialize(v0.stream, old));
  EXPECT_EQ(old.entries.Count(), 0u);
  EXPECT_TRUE(v0.memory->AtEnd());

  // More entries than an engine array holds.
  StreamTest::Reader big(source, {2, 0, 0, 0x00, 0x40, 0, 0});
  BlockAllocatorContext refused;
  EXPECT_FALSE(BlockAllocatorDescription::Serialize(big.stream, refused));
  EXPECT_EQ(refused.entries.Count(), 0u);
}

TEST_F(BlockAllocatorTest, SeededMutationsOfDescriptionsNeverCrash) {
  ItemSource source;
  BlockAllocatorContext written;
  for (uint32_t i = 0; i < 12; ++i) Add(written, (i % 31) << 16 | (i % 7) << 23, i * 3, i);
  written.partialSerialization = 1;
  written.partialEntries.PushBack(written.entries[2]);
  Bytes valid = StreamTest::WriteBlocks([&](BinaryStream& s) { BlockAllocatorDescription::Serialize(s, written); });
  std::mt19937 rng(5);
  for (uint32_t round = 0; round < 3000; ++round) {
    StreamTest::Reader r(source, StreamTest::Mutate(valid, rng));
    BlockAllocatorContext read;
    if (!BlockAllocatorDescription::Serialize(r.stream, read)) continue;
    EXPECT_LE(read.entries.Count(), 16383u);
    EXPECT_TRUE(read.partialSerialization || read.partialEntries.Count() == 0);
  }
}

}  // namespace
