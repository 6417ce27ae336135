#include "runtime/tolm/memory/Poison.h"
#include "runtime/tessal/SortedIdArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "runtime/tessal/GrowableArray.h"
#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"

namespace {

using Tessal::JobRecord;
using Tessal::SortedIdArray;

// Serves blocks from the C heap, counts what reaches it and fails on request.
class CountingAllocator final : public Tolm::Allocator {
 public:
  CountingAllocator() : Allocator(nullptr) { RegisterWithPageMap(); }
  ~CountingAllocator() override {
    if (IsRegistered()) Tolm::GetPageMap()->UnregisterAllocator(this);
  }
  void* Alloc(size_t size) override {
    ++allocs;
    lastSize = size;
    return fail ? nullptr : std::malloc(size ? size : 1);
  }
  void* AllocAligned(size_t size, size_t) override { return Alloc(size); }
  void* Realloc(void*, size_t) override { return nullptr; }
  void* ReallocAligned(void*, size_t, size_t) override { return nullptr; }
  void Free(void* block) override {
    ++frees;
    std::free(block);
  }
  const char* GetName() const override { return "counting"; }

  int allocs = 0;
  int frees = 0;
  size_t lastSize = 0;
  bool fail = false;
};

// Notes the kind of every allocation and release that passes the chain.
class KindLog final : public Tolm::MemoryInterface {
 public:
  void* Alloc(uint32_t kind, size_t size, Tolm::Allocator* allocator, uintptr_t p0, uintptr_t p1, uintptr_t p2,
              uint16_t line, const char* file) override {
    kinds.push_back(kind);
    return MemoryInterface::Alloc(kind, size, allocator, p0, p1, p2, line, file);
  }
  void Free(uint32_t kind, void* block, Tolm::Allocator* allocator, uint16_t line, const char* file) override {
    kinds.push_back(kind);
    MemoryInterface::Free(kind, block, allocator, line, file);
  }
  std::vector<uint32_t> kinds;
};

class TessalIdTableTest : public RuntimeFixture {
 protected:
  // Records that stay put while the table holds pointers to them.
  JobRecord* Record(uint32_t id) {
    records_.push_back(std::make_unique<JobRecord>());
    records_.back()->id = id;
    return records_.back().get();
  }

  static std::vector<uint32_t> Ids(const SortedIdArray& table) {
    std::vector<uint32_t> ids;
    for (JobRecord* r : table) ids.push_back(r->id);
    return ids;
  }

  std::vector<std::unique_ptr<JobRecord>> records_;
};

TEST_F(TessalIdTableTest, RecordLayoutKeepsTheIdInTheWordAfterPointerAndLock) {
  EXPECT_EQ(offsetof(JobRecord, stage), 0u);
  EXPECT_EQ(offsetof(JobRecord, lock), sizeof(void*));
  EXPECT_EQ(offsetof(JobRecord, id), sizeof(void*) + 4);
  JobRecord r;
  EXPECT_EQ(r.stage, nullptr);
  EXPECT_EQ(r.lock.load(), 0u);
  EXPECT_EQ(r.id, 0u);
}

TEST_F(TessalIdTableTest, InsertKeepsAscendingOrderAndEqualIdsInInsertionOrder) {
  SortedIdArray table;
  JobRecord* five = Record(5);
  JobRecord* firstThree = Record(3);
  JobRecord* nine = Record(9);
  JobRecord* secondThree = Record(3);
  for (JobRecord* r : {five, firstThree, nine, secondThree}) {
    JobRecord** slot = table.Insert(r, r->id);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, r) << "the returned slot holds the record just inserted";
  }
  ASSERT_EQ(table.GetCount(), 4u);
  EXPECT_EQ(table.Get(0), firstThree);
  EXPECT_EQ(table.Get(1), secondThree);
  EXPECT_EQ(table.Get(2), five);
  EXPECT_EQ(table.Get(3), nine);
  EXPECT_EQ(table.Get(4), nullptr);
  table.Release();
}

TEST_F(TessalIdTableTest, IdsCompareUnsigned) {
  SortedIdArray table;
  for (uint32_t id : {0xFFFFFFFFu, 1u, 0x80000000u, 0x7FFFFFFFu, 0u}) ASSERT_NE(table.Insert(Record(id), id), nullptr);
  EXPECT_EQ(Ids(table), (std::vector<uint32_t>{0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}));
  for (uint32_t id : {0xFFFFFFFFu, 1u, 0x80000000u, 0x7FFFFFFFu, 0u}) {
    ASSERT_NE(table.Find(id), nullptr) << id;
    EXPECT_EQ(table.Find(id)->id, id);
  }
  EXPECT_FALSE(table.Contains(2));
  EXPECT_FALSE(table.Contains(0xFFFFFFFEu));
}

TEST_F(TessalIdTableTest, EmptyTableFindsAndRemovesNothing) {
  SortedIdArray table;
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_FALSE(table.Contains(7));
  EXPECT_EQ(table.Remove(7), nullptr);
  EXPECT_EQ(table.GetCount(), 0u);
  EXPECT_EQ(table.GetCapacity(), 0u);
}

TEST_F(TessalIdTableTest, RemoveTakesOutOneRecordAndLeavesTheRestInOrder) {
  SortedIdArray table;
  std::vector<JobRecord*> inserted;
  for (uint32_t id : {10u, 20u, 30u, 40u, 50u}) {
    inserted.push_back(Record(id));
    ASSERT_NE(table.Insert(inserted.back(), id), nullptr);
  }
  const uint32_t capacity = table.GetCapacity();

  // Absent ids, below, between and above the present ones: nothing moves.
  for (uint32_t id : {0u, 25u, 60u}) {
    EXPECT_EQ(table.Remove(id), nullptr);
    EXPECT_EQ(Ids(table), (std::vector<uint32_t>{10, 20, 30, 40, 50}));
  }

  EXPECT_EQ(table.Remove(50), inserted[4]);  // the last element
  EXPECT_EQ(Ids(table), (std::vector<uint32_t>{10, 20, 30, 40}));
  EXPECT_EQ(table.Remove(20), inserted[1]);  // one in the middle
  EXPECT_EQ(Ids(table), (std::vector<uint32_t>{10, 30, 40}));
  EXPECT_EQ(table.Remove(10), inserted[0]);  // the first
  EXPECT_EQ(table.Get(0), inserted[2]);
  EXPECT_EQ(table.Get(1), inserted[3]);
  EXPECT_FALSE(table.Contains(20));
  EXPECT_EQ(table.GetCapacity(), capacity) << "the storage never shrinks";

  EXPECT_EQ(table.Remove(30), inserted[2]);
  EXPECT_EQ(table.Remove(40), inserted[3]);
  EXPECT_EQ(table.GetCount(), 0u);
  EXPECT_EQ(table.Remove(40), nullptr);
}

// Random traffic against a plain model: a list kept in (id, insertion order), from which a removal
// takes out exactly the record the table returned.
TEST_F(TessalIdTableTest, RandomTrafficMatchesAStableSortedModel) {
  SortedIdArray table;
  std::vector<JobRecord*> model;
  std::mt19937 random(20240611);
  std::uniform_int_distribution<uint32_t> idOf(0, 40);  // few ids: many duplicates
  for (int step = 0; step < 3000; ++step) {
    const uint32_t id = idOf(random) * 0x06666666u;  // spread over the whole unsigned range
    if (random() % 3 != 0) {
      JobRecord* r = Record(id);
      ASSERT_NE(table.Insert(r, id), nullptr);
      auto at = model.begin();
      while (at != model.end() && (*at)->id <= id) ++at;
      model.insert(at, r);
    } else {
      JobRecord* removed = table.Remove(id);
      bool present = false;
      for (JobRecord* r : model) present = present || r->id == id;
      ASSERT_EQ(removed != nullptr, present) << "step " << step;
      if (removed) {
        ASSERT_EQ(removed->id, id);
        bool erased = false;
        for (auto it = model.begin(); it != model.end() && !erased; ++it)
          if (*it == removed) {
            model.erase(it);
            erased = true;
          }
        ASSERT_TRUE(erased) << "the table returned a record it did not hold";
      }
    }
    ASSERT_EQ(table.GetCount(), model.size());
    if (step % 97 == 0) {
      for (uint32_t i = 0; i < table.GetCount(); ++i) ASSERT_EQ(table.Get(i), model[i]) << "step " << step;
    }
    const JobRecord* found = table.Find(id);
    ASSERT_EQ(found != nullptr, table.Contains(id));
    if (found) {
      ASSERT_EQ(found->id, id);
    }
  }
  for (uint32_t i = 0; i < table.GetCount(); ++i) ASSERT_EQ(table.Get(i), model[i]);
}

TEST_F(TessalIdTableTest, RefusedInsertionsLeaveTheTableUnchanged) {
  CountingAllocator allocator;
  SortedIdArray table(&allocator);
  ASSERT_NE(table.Insert(Record(1), 1), nullptr);  // capacity 1
  ASSERT_EQ(table.GetCapacity(), 1u);
  const int allocs = allocator.allocs;

  Tolm::ClearLastError();
  EXPECT_EQ(table.Insert(nullptr, 4), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  EXPECT_EQ(table.Insert(Record(5), 6), nullptr) << "an id that is not the record's would misplace it";
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  EXPECT_EQ(allocator.allocs, allocs);

  allocator.fail = true;
  Tolm::ClearLastError();
  EXPECT_EQ(table.Insert(Record(0), 0), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
  EXPECT_EQ(table.GetCount(), 1u);
  EXPECT_EQ(table.GetCapacity(), 1u);
  EXPECT_EQ(table.Get(0)->id, 1u);
  EXPECT_FALSE(table.Contains(0));

  allocator.fail = false;
  EXPECT_NE(table.Insert(Record(0), 0), nullptr);
  EXPECT_EQ(Ids(table), (std::vector<uint32_t>{0, 1}));
  table.Release();
  EXPECT_EQ(allocator.GetLiveCount(), 0u);
  EXPECT_EQ(allocator.frees, allocator.allocs - 1) << "every block but the refused one went back";
}

TEST_F(TessalIdTableTest, GrowthTakesAllocBlocksOnTheTablesAllocator) {
  KindLog log;
  ASSERT_TRUE(Tolm::GetMemoryInterfaceChain()->Attach(&log));
  CountingAllocator allocator;
  std::vector<uint32_t> capacities;
  {
    SortedIdArray table(&allocator);
    EXPECT_EQ(table.GetAllocator(), &allocator);
    for (uint32_t id = 0; id < 14; ++id) {
      ASSERT_NE(table.Insert(Record(id), id), nullptr);
      if (capacities.empty() || capacities.back() != table.GetCapacity()) capacities.push_back(table.GetCapacity());
    }
    // Sanitizer builds add the guard gap to what the allocator is asked for.
    EXPECT_EQ(allocator.lastSize, 19 * sizeof(JobRecord*) + Tolm::Poison::kGuardBytes);
  }
  Tolm::GetMemoryInterfaceChain()->Detach(&log);
  // max(needed, 1.5 * capacity), rounded down.
  EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 3, 4, 6, 9, 13, 19}));
  EXPECT_EQ(allocator.allocs, 8);
  EXPECT_EQ(allocator.frees, 8) << "the old blocks and, with the table, the last one";
  EXPECT_EQ(allocator.GetLiveCount(), 0u);
  ASSERT_EQ(log.kinds.size(), 16u);
  for (uint32_t kind : log.kinds) EXPECT_TRUE(kind == Tolm::kAllocRaw || kind == Tolm::kFreeRaw) << kind;
}

TEST_F(TessalIdTableTest, GrowableArrayInsertsAndRemovesAtAnyPosition) {
  Tessal::GrowableArray<uint32_t> array;  // the main heap
  EXPECT_EQ(array.GetAllocator(), nullptr);
  ASSERT_NE(array.Append(1), nullptr);
  ASSERT_NE(array.Append(3), nullptr);
  ASSERT_NE(array.InsertAt(1, 2), nullptr);
  ASSERT_NE(array.InsertAt(0, 0), nullptr);
  EXPECT_EQ(std::vector<uint32_t>(array.begin(), array.end()), (std::vector<uint32_t>{0, 1, 2, 3}));

  // A value that lives inside the array survives the growth that moves it.
  ASSERT_TRUE(array.Reserve(array.GetCount()));
  ASSERT_EQ(array.GetCount(), array.GetCapacity());
  ASSERT_NE(array.InsertAt(2, array[3]), nullptr);
  EXPECT_EQ(std::vector<uint32_t>(array.begin(), array.end()), (std::vector<uint32_t>{0, 1, 3, 2, 3}));

  Tolm::ClearLastError();
  EXPECT_EQ(array.InsertAt(6, 9), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_FALSE(array.RemoveAt(5));
  EXPECT_TRUE(array.RemoveAt(0));
  EXPECT_TRUE(array.RemoveAt(3));
  EXPECT_EQ(std::vector<uint32_t>(array.begin(), array.end()), (std::vector<uint32_t>{1, 3, 2}));
  array.Release();
  EXPECT_EQ(array.GetCapacity(), 0u);
  EXPECT_EQ(array.GetCount(), 0u);
}

}  // namespace
