#include "system/arrays/EngineArrayHolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace EngineArrayHolderTestFile {

// Records the order in which objects go, and what the map held for them while they went.
struct Noted {
  static inline std::vector<int> gone;
  static inline const std::map<int, Noted*>* watched = nullptr;
  static inline std::vector<bool> entryWasNull;
  explicit Noted(int k) : key(k) {}
  virtual ~Noted() {
    gone.push_back(key);
    if (watched) entryWasNull.push_back(watched->at(key) == nullptr);
  }
  int key;
};

struct Element {
  static inline int live = 0;
  Element() { ++live; }
  Element(const Element&) { ++live; }
  ~Element() { --live; }
};

TEST(ArrayHolderTest, DestroyingFreesOwnedStorageAndTheHolderOnlyWhenAsked) {
  MemoryProbe probe(/*rawOnly=*/true);
  auto* holder = Tolm::New<ArrayHolder<uint32_t>>(nullptr);
  ASSERT_NE(holder, nullptr);
  for (uint32_t v = 0; v < 10; ++v) ASSERT_NE(holder->array.PushBack(v), nullptr);  // storage grows 3 times
  const int freesBefore = probe.frees;
  holder->Destroy(1);
  EXPECT_EQ(probe.frees, freesBefore + 1);  // the array's storage
  EXPECT_EQ(probe.deletes, 1);              // and the holder itself

  // Without bit 0 only the destructor runs: the storage goes, the holder's memory stays the caller's.
  alignas(ArrayHolder<uint32_t>) unsigned char place[sizeof(ArrayHolder<uint32_t>)];
  auto* inPlace = ::new (place) ArrayHolder<uint32_t>;
  inPlace->array.PushBack(7);
  inPlace->Destroy(0);
  EXPECT_EQ(probe.frees, freesBefore + 2);
  EXPECT_EQ(probe.deletes, 1);
}

TEST(ArrayHolderTest, ViewsAreLeftAloneAndOwnedElementsAreDestroyed) {
  MemoryProbe probe(/*rawOnly=*/true);
  uint32_t outside[3] = {1, 2, 3};
  {
    ArrayHolder<uint32_t> view;
    ASSERT_TRUE(view.array.SetBuffer(outside, 3, 3, false, false));
  }
  EXPECT_EQ(probe.frees, 0);  // a view's storage belongs to someone else
  EXPECT_EQ(outside[2], 3u);

  const int before = Element::live;
  {
    ArrayHolder<Element> elements;
    ASSERT_TRUE(elements.array.Resize(5));
    EXPECT_EQ(Element::live - before, 5);
  }
  EXPECT_EQ(Element::live, before);
  EXPECT_EQ(probe.frees, 1);
}

TEST(MapValueTest, DeleteAllMapValuesDeletesInKeyOrderSkipsNullAndEmptiesTheMap) {
  MemoryProbe probe;
  std::map<int, Noted*> map;
  for (int key : {5, 1, 9, 3}) map[key] = Tolm::New<Noted>(nullptr, key);
  map[7] = nullptr;
  Noted::gone.clear();
  Noted::entryWasNull.clear();
  Noted::watched = &map;
  DeleteAllMapValues(map);
  Noted::watched = nullptr;
  EXPECT_EQ(Noted::gone, (std::vector<int>{1, 3, 5, 9}));
  EXPECT_EQ(Noted::entryWasNull, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(probe.deletes, 4);
  EXPECT_TRUE(map.empty());

  // The map's own order is the key order: a descending map goes from the top.
  std::map<int, Noted*, std::greater<int>> descending;
  for (int key : {2, 8, 4}) descending[key] = Tolm::New<Noted>(nullptr, key);
  Noted::gone.clear();
  DeleteAllMapValues(descending);
  EXPECT_EQ(Noted::gone, (std::vector<int>{8, 4, 2}));
  EXPECT_TRUE(descending.empty());
}

TEST(MapValueTest, ForEachMapValueVisitsTheRangeInOrderAndReturnsTheFunction) {
  std::map<int, int> map{{4, 40}, {1, 10}, {3, 30}, {2, 20}};
  struct Collect {
    std::vector<int> seen;
    void operator()(int v) { seen.push_back(v); }
  };
  Collect all = ForEachMapValue(map.begin(), map.end(), Collect{});
  EXPECT_EQ(all.seen, (std::vector<int>{10, 20, 30, 40}));
  Collect middle = ForEachMapValue(map.find(2), map.find(4), Collect{});
  EXPECT_EQ(middle.seen, (std::vector<int>{20, 30}));
  EXPECT_TRUE(ForEachMapValue(map.end(), map.end(), Collect{}).seen.empty());
  // Values are passed by reference when the function takes them so.
  ForEachMapValue(map.begin(), map.end(), [](int& v) { v += 1; });
  EXPECT_EQ(map[1], 11);
}

}  // namespace EngineArrayHolderTestFile
