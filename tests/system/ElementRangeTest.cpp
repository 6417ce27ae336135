#include "system/arrays/ElementRange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/arrays/EngineArray.h"
#include "system/arrays/EngineArrayCountedPtr.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ElementRangeTestFile {

// Slot storage for n elements of T, left uninitialised.
template <typename T, size_t N>
struct Slots {
  T* operator+(size_t i) { return reinterpret_cast<T*>(bytes) + i; }
  T& operator[](size_t i) { return reinterpret_cast<T*>(bytes)[i]; }
  alignas(T) unsigned char bytes[sizeof(T) * N];
};

// Class-typed element that counts what happens to it.
struct Tracked {
  static inline int defaults = 0, copies = 0, destroyed = 0;
  static void Zero() { defaults = copies = destroyed = 0; }
  Tracked() : value(-1) { ++defaults; }
  Tracked(const Tracked& o) : value(o.value) { ++copies; }
  ~Tracked() { ++destroyed; }
  int value;
};

// A plain record with fixed defaults: first byte 0xFF, next three 0, fifth left alone, sixth 0x20.
struct SixBytes {
  SixBytes() : a(0xFF), b{0, 0, 0}, d(0x20) {}
  uint8_t a;
  uint8_t b[3];
  uint8_t untouched;
  uint8_t d;
};

TEST(ElementRangeTest, WalksSkipNullSlotsAndEmptyRangesDoNothing) {
  Tracked::Zero();
  Slots<Tracked, 3> slots;
  std::memset(slots.bytes, 0xAB, sizeof(slots.bytes));
  EXPECT_EQ(ConstructRange(slots + 0, slots + 0), slots + 0);
  CopyConstructRange<Tracked>(slots + 0, slots + 0, slots + 1);
  DestroyRange(slots + 0, slots + 0);
  EXPECT_EQ(Tracked::defaults + Tracked::copies + Tracked::destroyed, 0);
  EXPECT_EQ(slots.bytes[0], 0xAB);

  EXPECT_EQ(DefaultConstructAt<Tracked>(nullptr), nullptr);
  Tracked source;
  EXPECT_EQ(ConstructAt<Tracked>(nullptr, source), nullptr);
  CopyConstructRange<Tracked>(&source, &source + 1, nullptr);
  EXPECT_EQ(Tracked::copies, 0);

  source.value = 5;
  ConstructRange(slots + 0, slots + 3);
  DestroyRange(slots + 0, slots + 1);
  CopyConstructRange<Tracked>(&source, &source + 1, slots + 0);
  EXPECT_EQ(slots[0].value, 5);
  EXPECT_EQ(slots[2].value, -1);
  DestroyRange(slots + 0, slots + 3);
  EXPECT_EQ(Tracked::defaults, 4);  // source and three slots
  EXPECT_EQ(Tracked::copies, 1);
  EXPECT_EQ(Tracked::destroyed, 4);
}

TEST(ElementRangeTest, FillConstructWritesTheRecordsDefaultsOnly) {
  Slots<SixBytes, 2> slots;
  ConstructRange(slots + 0, slots + 2);
  for (int i = 0; i < 2; ++i) {
    const SixBytes& r = slots[i];
    EXPECT_EQ(std::vector<uint8_t>({r.a, r.b[0], r.b[1], r.b[2], r.d}), (std::vector<uint8_t>{0xFF, 0, 0, 0, 0x20}));
  }
}

TEST(ElementRangeTest, NestedArraysConstructEmptyCopyDeepAndFreeOnlyOwnedStorage) {
  Slots<EngineArray<uint32_t>, 2> slots;
  ConstructRange(slots + 0, slots + 2);
  EXPECT_EQ(slots[0].HeaderWord(), 0x60000000u);
  EXPECT_EQ(slots[0].Data(), nullptr);
  for (uint32_t i = 0; i < 6; ++i) slots[0].PushBack(i);
  slots[0].SetOrdered();

  Slots<EngineArray<uint32_t>, 2> copies;
  CopyConstructRange<EngineArray<uint32_t>>(slots + 0, slots + 2, copies + 0);
  EXPECT_NE(copies[0].Data(), slots[0].Data());
  EXPECT_EQ(copies[0].Count(), 6u);
  EXPECT_EQ(copies[0][5], 5u);
  EXPECT_TRUE(copies[0].IsOrdered());
  EXPECT_EQ(copies[1].Data(), nullptr);

  // A nested array over a buffer it does not own frees nothing and leaves the buffer alone.
  uint32_t borrowed[3] = {7, 8, 9};
  ASSERT_TRUE(copies[1].SetBuffer(borrowed, 3, 3, false, false));
  DestroyRange(copies + 0, copies + 2);
  DestroyRange(slots + 0, slots + 2);
  EXPECT_EQ(borrowed[2], 9u);

  Slots<BigEngineArray<uint32_t>, 1> big;
  ConstructRange(big + 0, big + 1);
  EXPECT_EQ(big[0].CapacityWord(), 0xC0000000u);
  EXPECT_EQ(big[0].Count(), 0u);
  big[0].PushBack(3u);
  Slots<BigEngineArray<uint32_t>, 1> bigCopy;
  CopyConstructRange<BigEngineArray<uint32_t>>(big + 0, big + 1, bigCopy + 0);
  EXPECT_NE(bigCopy[0].Data(), big[0].Data());
  EXPECT_EQ(bigCopy[0][0], 3u);
  DestroyRange(big + 0, big + 1);
  DestroyRange(bigCopy + 0, bigCopy + 1);
}

// Text record: a text block and four floats.
struct TextRecord {
  OwnedBlock text;
  float values[4] = {};
};

// Composite record whose members report their destruction, to check the order (last member first).
std::vector<int>* g_order = nullptr;
struct Member {
  int id = 0;
  ~Member() {
    if (g_order) g_order->push_back(id);
  }
};
struct Composite {
  Composite() {
    first.id = 1;
    second.id = 2;
    third.id = 3;
  }
  Member first;
  EngineArray<uint32_t> nested;
  Member second;
  OwnedBlock block;
  Member third;
};

TEST(ElementRangeTest, RecordsOwningBlocksDuplicateOnCopyAndReleaseOnDestroy) {
  const int liveBefore = int(Tolm::GetMainHeap()->GetLiveCount());
  {
    Slots<TextRecord, 2> slots;
    ConstructRange(slots + 0, slots + 2);
    EXPECT_TRUE(slots[0].text.IsNull());
    ASSERT_TRUE(slots[0].text.AssignText("ridge line"));
    slots[0].values[3] = 2.5f;

    Slots<TextRecord, 2> copies;
    CopyConstructRange<TextRecord>(slots + 0, slots + 2, copies + 0);
    EXPECT_NE(copies[0].text.Data(), slots[0].text.Data());
    EXPECT_STREQ(copies[0].text.Text(), "ridge line");
    EXPECT_EQ(copies[0].values[3], 2.5f);
    EXPECT_TRUE(copies[1].text.IsNull());

    // Assigning a block its own bytes keeps them.
    copies[0].text = copies[0].text;
    EXPECT_STREQ(copies[0].text.Text(), "ridge line");
    DestroyRange(slots + 0, slots + 2);
    EXPECT_STREQ(copies[0].text.Text(), "ridge line");
    DestroyRange(copies + 0, copies + 2);
  }
  EXPECT_EQ(int(Tolm::GetMainHeap()->GetLiveCount()), liveBefore);

  std::vector<int> order;
  g_order = &order;
  {
    Slots<Composite, 2> slots;
    ConstructRange(slots + 0, slots + 2);
    slots[0].nested.PushBack(1u);
    ASSERT_TRUE(slots[0].block.AssignText("x"));
    DestroyRange(slots + 0, slots + 2);
  }
  g_order = nullptr;
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 3, 2, 1}));
  EXPECT_EQ(int(Tolm::GetMainHeap()->GetLiveCount()), liveBefore);
}

struct Shared : CountedObject {
  static inline int destroyed = 0;
  void Destroy(uint32_t flags) override {
    ++destroyed;
    CountedObject::Destroy(flags);
  }
};

TEST(ElementRangeTest, CountedPointerRangesDestroyOnlyAtTheLastUse) {
  Shared::destroyed = 0;
  Shared* object = Tolm::New<Shared>(nullptr);
  CountedPtr<Shared> source[3] = {CountedPtr<Shared>(object), CountedPtr<Shared>(), CountedPtr<Shared>(object)};
  EXPECT_EQ(object->UseCount(), 2u);
  Slots<CountedPtr<Shared>, 3> copies;
  CopyConstructRange<CountedPtr<Shared>>(source, source + 3, copies + 0);
  EXPECT_EQ(object->UseCount(), 4u);
  DestroyRange(copies + 0, copies + 3);  // the null element is skipped
  EXPECT_EQ(object->UseCount(), 2u);
  EXPECT_EQ(Shared::destroyed, 0);
  source[0] = CountedPtr<Shared>();
  EXPECT_EQ(object->UseCount(), 1u);
  source[2] = CountedPtr<Shared>();  // the last use: destroyed, memory released
  EXPECT_EQ(Shared::destroyed, 1);
}

}  // namespace ElementRangeTestFile
