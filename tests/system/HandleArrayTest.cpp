// Engine arrays of handle references and of owned objects: how growth, removal, assignment and
// destruction move the reference counts, and that every owned object is deleted exactly once.
#include "system/handles/HandleArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/arrays/ElementRange.h"
#include "system/arrays/OwnedArray.h"
#include "system/arrays/FloatRecord.h"
#include "system/handles/HandleEntry.h"
#include "system/handles/HandleWithList.h"
#include "system/arrays/SampleRecord.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace HandleArrayTestFile {

struct Tagged : HandleObject {
  Tagged(std::vector<int>* log, int tag) : log(log), tag(tag) {}
  ~Tagged() override {
    if (log) log->push_back(tag);
  }
  std::vector<int>* log;
  int tag;
};

HandleRecord* Null() { return HandleManager::GetNullRecord(); }
uint32_t Weak(const HandleRecord* r) { return r->weakCount.load(); }
uint32_t Owners(const HandleRecord* r) { return r->ownerWord.load() & kHandleInUseMask; }

class HandleArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      objects[i] = Tolm::New<Tagged>(nullptr, &log, i);
      handles[i].FromObject(objects[i]);
    }
  }
  void TearDown() override {
    manager.SetImmediateRelease(false);
    for (Handle& h : handles) h.Reset();
    for (Tagged* o : objects) HandleManager::GetDefaultRegistry().DestroyObject(o);
  }
  HandleRecord* R(int i) { return handles[i].GetRecord(); }

  HandleManager& manager = HandleManager::Instance();
  std::vector<int> log;
  Tagged* objects[3] = {};
  Handle handles[3];
};

TEST_F(HandleArrayTest, GrowthLeavesEveryCountAsItWas) {
  HandleArray array;
  for (int round = 0; round < 10; ++round)
    for (int i = 0; i < 3; ++i) ASSERT_NE(array.PushBack(handles[i]), nullptr);
  EXPECT_GT(array.Capacity(), 24u);  // grew several times
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Weak(R(i)), 11u);
  ASSERT_TRUE(array.Reserve(200));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Weak(R(i)), 11u);
  array.Clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Weak(R(i)), 1u);
}

// An array holding the only owner never lets it reach zero while it grows.
TEST_F(HandleArrayTest, GrowingTheOnlyOwnersNeverReleasesThem) {
  manager.SetImmediateRelease(true);
  std::vector<int> owned;
  {
    SharedPtrArray array;
    {
      SharedPtr s;
      s.FromObject(Tolm::New<Tagged>(nullptr, &owned, 9));
      array.PushBack(s);
    }
    for (int i = 0; i < 40; ++i) array.PushBack(SharedPtr());
    EXPECT_TRUE(owned.empty());
    EXPECT_EQ(Owners(array[0].GetRecord()), 1u);
  }
  EXPECT_EQ(owned, std::vector<int>{9});  // the array's destruction released it, once
}

TEST_F(HandleArrayTest, ResizeCountsOneNullReferencePerNewSlot) {
  const uint32_t weak = Weak(Null());
  {
    HandleArray array;
    ASSERT_TRUE(array.Resize(3));
    EXPECT_EQ(Weak(Null()), weak + 3);
    ASSERT_TRUE(array.Resize(3));
    EXPECT_EQ(Weak(Null()), weak + 3);
    array[1] = handles[0];
    ASSERT_TRUE(array.Resize(1));  // shrinking releases the surplus slots
    EXPECT_EQ(Weak(Null()), weak + 1);
    EXPECT_EQ(Weak(R(0)), 1u);
  }
  EXPECT_EQ(Weak(Null()), weak);
}

TEST_F(HandleArrayTest, RemovalHonoursTheOrderedFlagAndMovesCountsByAssignment) {
  struct Case {
    bool ordered;
    uint32_t index;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {true, 0, {1, 2}},
      {false, 0, {2, 1}},
      {true, 1, {0, 2}},
      {false, 2, {0, 1}},  // the last element: released, nothing assigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ordered << " " << c.index);
    HandleArray array;
    array.SetOrdered(c.ordered);
    for (Handle& h : handles) array.PushBack(h);
    Handle* slot = array.Erase(c.index);
    ASSERT_EQ(array.Count(), 2u);
    EXPECT_EQ(slot, array.Data() + c.index);
    for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(array[i].GetRecord(), R(c.expected[i]));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Weak(R(i)), i == static_cast<int>(c.index) ? 1u : 2u);
  }
}

TEST_F(HandleArrayTest, FindAndEraseMatchesTheRecordOnly) {
  HandleArray array;
  array.PushBack(handles[0]);
  array.PushBack(handles[1]);
  array.PushBack(handles[0]);
  Handle sameRecord(R(0));
  EXPECT_TRUE(array.FindAndErase(sameRecord));  // the first match only
  ASSERT_EQ(array.Count(), 2u);
  EXPECT_EQ(Weak(R(0)), 3u);
  EXPECT_FALSE(array.FindAndErase(handles[2]));
  EXPECT_EQ(array.Count(), 2u);
  EXPECT_FALSE(array.PushBackUnique(handles[1]));
  EXPECT_TRUE(array.PushBackUnique(handles[2]));
}

TEST_F(HandleArrayTest, AssignAndCopyTakeOneReferencePerElement) {
  HandleArray source;
  for (Handle& h : handles) source.PushBack(h);
  HandleArray target;
  target.PushBack(handles[2]);
  ASSERT_TRUE(target.Assign(source));
  ASSERT_TRUE(target.Assign(target));  // itself: nothing
  EXPECT_EQ(target.Count(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Weak(R(i)), 3u);
  {
    HandleArray copy(source);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Weak(R(i)), 4u);
  }
  HandleArray empty;
  ASSERT_TRUE(target.Assign(empty));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Weak(R(i)), 2u);
}

// Slots of a view over storage it does not own are not the array's references.
TEST_F(HandleArrayTest, ArrayThatDoesNotOwnItsElementsReleasesNothing) {
  Handle storage[2] = {handles[0], handles[1]};
  {
    HandleArray view;
    ASSERT_TRUE(view.SetBuffer(storage, 2, 2, false, false));
    view.Clear();
  }
  EXPECT_EQ(Weak(R(0)), 2u);
  EXPECT_EQ(Weak(R(1)), 2u);
}

TEST_F(HandleArrayTest, LastReferenceInASlotReachesTheManagerOnce) {
  std::vector<int> owned;
  {
    SharedPtrArray array;
    SharedPtr s;
    s.FromObject(Tolm::New<Tagged>(nullptr, &owned, 4));
    array.PushBack(s);
    s.Reset();
    EXPECT_EQ(manager.GetQueuedCount(), 0u);
  }
  EXPECT_EQ(manager.GetQueuedCount(), 1u);
  EXPECT_EQ(manager.ProcessDestructionQueue(), 1u);
  EXPECT_EQ(owned, std::vector<int>{4});
}

TEST_F(HandleArrayTest, HolderRecordsReleaseInReverseFieldOrder) {
  manager.SetImmediateRelease(true);
  struct Counted : RefCounted {
    explicit Counted(std::vector<int>* log) : log(log) {}
    ~Counted() override { log->push_back(3); }
    std::vector<int>* log;
  };
  std::vector<int> order;
  HandleHolderRecord* records = HandleHolderArray::New(2);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(Tolm::ArrayCount(records), 2u);
  records[0].weak = handles[0];
  records[0].first.FromObject(Tolm::New<Tagged>(nullptr, &order, 1));
  records[0].second.FromObject(Tolm::New<Tagged>(nullptr, &order, 2));
  records[0].counted = Tolm::New<Counted>(nullptr, &order);
  records[1].first.FromObject(Tolm::New<Tagged>(nullptr, &order, 5));
  HandleHolderArray::Delete(records);
  // The last element first; inside one element: counted, second, first, weak.
  EXPECT_EQ(order, (std::vector<int>{5, 3, 2, 1}));
  EXPECT_EQ(Weak(R(0)), 1u);

  Tolm::Allocator* heap = Tolm::GetMainHeap();
  const uint32_t live = heap->GetLiveCount();
  HandleHolderRecord* none = HandleHolderArray::New(0);
  ASSERT_NE(none, nullptr);
  HandleHolderArray::Delete(none);
  EXPECT_EQ(heap->GetLiveCount(), live);
}

TEST_F(HandleArrayTest, OwnedHoldersAndObjectsAreDeletedOnceNullsSkipped) {
  const uint32_t weak = Weak(R(1));
  EngineArray<HandleHolder*> holders;
  holders.PushBack(Tolm::New<HandleHolder>(nullptr, HandleHolder{handles[1]}));
  holders.PushBack(nullptr);
  holders.PushBack(Tolm::New<HandleHolder>(nullptr, HandleHolder{handles[1]}));
  EXPECT_EQ(Weak(R(1)), weak + 2);
  holders.DeleteAll();
  EXPECT_EQ(Weak(R(1)), weak);
  EXPECT_EQ(holders.Count(), 0u);
  EXPECT_EQ(holders.Capacity(), 0u);

  std::vector<int> deleted;
  EngineArray<Tagged*> objects;
  objects.PushBack(Tolm::New<Tagged>(nullptr, &deleted, 1));
  objects.PushBack(nullptr);
  objects.PushBack(Tolm::New<Tagged>(nullptr, &deleted, 2));
  objects.DeleteAll();
  EXPECT_EQ(deleted, (std::vector<int>{1, 2}));
  objects.DeleteAll();  // empty: only the storage state is reset
  EXPECT_EQ(objects.Capacity(), 0u);
}

// Records owning an object move it on growth and erase and copy without it.
TEST(OwnedObjectRecordTest, EveryObjectHasExactlyOneOwningRecord) {
  std::vector<int> deleted;
  {
    EngineArray<OwnedObjectRecord<Tagged>> array;
    for (int i = 0; i < 30; ++i) {  // several growth steps
      OwnedObjectRecord<Tagged> record;
      record.words[0] = static_cast<uint32_t>(i);
      record.object = Tolm::New<Tagged>(nullptr, &deleted, i);
      array.PushBack(std::move(record));
    }
    EXPECT_TRUE(deleted.empty());
    array.Erase(0);  // unordered: the last record moves into slot 0 with its object
    EXPECT_EQ(deleted, std::vector<int>{0});
    EXPECT_EQ(array[0].object->tag, 29);
    EXPECT_EQ(array[0].words[0], 29u);

    EngineArray<OwnedObjectRecord<Tagged>> copy;
    ASSERT_TRUE(copy.Assign(array));
    EXPECT_EQ(copy.Count(), 29u);
    EXPECT_EQ(copy[0].words[0], 29u);
    EXPECT_EQ(copy[0].object, nullptr);
    array[1].Reset();
    EXPECT_EQ(deleted.size(), 2u);
    EXPECT_EQ(array[1].object, nullptr);
  }
  EXPECT_EQ(deleted.size(), 30u);
}

struct Prepared {
  Prepared(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  virtual ~Prepared() { log->push_back("delete " + name); }
  void BeforeDelete() { log->push_back("before " + name); }
  std::vector<std::string>* log;
  std::string name;
};

TEST(ObjectMapTest, DeleteAllAndClearDeletesInKeyOrderThenEmpties) {
  std::vector<std::string> log;
  ObjectMap<uint32_t, Prepared> map;
  map.DeleteAllAndClear();  // empty: nothing but the reset
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_TRUE(map.Insert(7, Tolm::New<Prepared>(nullptr, &log, "b")));
  EXPECT_TRUE(map.Insert(3, Tolm::New<Prepared>(nullptr, &log, "a")));
  Prepared* extra = Tolm::New<Prepared>(nullptr, &log, "x");
  EXPECT_FALSE(map.Insert(3, extra));  // the caller keeps it
  Tolm::Delete(extra);
  EXPECT_TRUE(map.Insert(9, Tolm::New<Prepared>(nullptr, &log, "c")));
  Prepared* taken = map.Take(9);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(map.Find(9), nullptr);
  log.clear();
  map.DeleteAllAndClear();
  EXPECT_EQ(log, (std::vector<std::string>{"before a", "delete a", "before b", "delete b"}));
  EXPECT_EQ(map.Size(), 0u);
  EXPECT_TRUE(map.Insert(1, taken));
  EXPECT_TRUE(map.Erase(1));
  EXPECT_FALSE(map.Erase(1));
}

TEST_F(HandleArrayTest, RecordsCopyPlainFieldsAndCountTheirHandles) {
  SampleRecord sample;
  sample.words[5] = 7;
  sample.values[1] = 2.5f;
  sample.handle = handles[0];
  HandleEntry entry;
  entry.words[7] = 3;
  entry.byte = 9;
  entry.handle = handles[1];
  {
    EngineArray<SampleRecord> samples;
    EngineArray<HandleEntry> entries;
    for (int i = 0; i < 6; ++i) {  // across a growth step
      samples.PushBack(sample);
      entries.PushBack(entry);
    }
    EXPECT_EQ(Weak(R(0)), 8u);
    EXPECT_EQ(Weak(R(1)), 8u);
    EXPECT_EQ(samples[5].words[5], 7u);
    EXPECT_EQ(samples[5].values[1], 2.5f);
    EXPECT_EQ(entries[5].byte, 9u);
    EXPECT_EQ(entries[5].handle.GetRecord(), R(1));
    samples[0] = samples[0];
    EXPECT_EQ(Weak(R(0)), 8u);
  }
  EXPECT_EQ(Weak(R(0)), 2u);
  EXPECT_EQ(Weak(R(1)), 2u);
  ConstructAt<HandleEntry>(nullptr, entry);  // placement copy at a null address: nothing
  EXPECT_EQ(Weak(R(1)), 2u);

  FloatRecord floats[2];
  floats[0].values[3] = 1.0f;
  ConstructRange(floats, floats + 2);
  EXPECT_EQ(floats[0].values[3], 0.0f);
  EXPECT_EQ(floats[1].byte, 0u);

  const uint32_t nullWeak = Weak(Null());
  {
    HandleWithList list;
    EXPECT_EQ(list.handle.GetRecord(), Null());
    EXPECT_EQ(list.list.Count(), 0u);
    list.handle = handles[2];
    list.list.PushBack(handles[2]);
    list.list.PushBack(handles[2]);
    EXPECT_EQ(Weak(R(2)), 4u);
  }
  EXPECT_EQ(Weak(R(2)), 1u);
  EXPECT_EQ(Weak(Null()), nullWeak);
}

}  // namespace HandleArrayTestFile
