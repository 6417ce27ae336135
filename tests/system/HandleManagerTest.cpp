// The handle manager's record pool, id map, last-release decisions and destruction queue, on
// managers of the tests' own (with their own object hooks) and, for the threaded suites, through
// handles on the global manager.
#include "system/handles/HandleManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/handles/Handle.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace HandleManagerTestFile {

struct Node : HandleObject {
  explicit Node(std::atomic<int>* destroyed = nullptr, uint32_t classIndex = kNoClassIndex)
      : destroyed(destroyed), classIndex(classIndex) {}
  ~Node() override {
    if (destroyed) destroyed->fetch_add(1);
  }
  std::atomic<int>* destroyed;
  uint32_t classIndex;
};

// Object manager of a test manager: ids from a counter, destruction counted.
class MapHooks final : public HandleObjectHooks {
 public:
  HandleObject* FindObject(uint32_t id) override {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  }
  uint32_t GetObjectID(HandleObject* object, bool create) override {
    auto it = byObject.find(object);
    if (it != byObject.end() && byId.count(it->second)) return it->second;
    if (!create) return 0;
    byId[next] = object;
    byObject[object] = next;
    return next++;
  }
  void DestroyObject(HandleObject* object) override {
    auto it = byObject.find(object);
    if (it != byObject.end()) {
      byId.erase(it->second);
      byObject.erase(it);
    }
    ++destroyed;
    Tolm::Delete(object);
  }
  void FinalizeObject(HandleObject* object) override {
    auto it = byObject.find(object);
    if (it != byObject.end()) {
      byId.erase(it->second);
      byObject.erase(it);
    }
    ++finalized;
  }
  uint32_t GetClassIndex(HandleObject* object) override { return static_cast<Node*>(object)->classIndex; }
  std::unordered_map<uint32_t, HandleObject*> byId;
  std::unordered_map<HandleObject*, uint32_t> byObject;
  uint32_t next = 1;
  int destroyed = 0;
  int finalized = 0;
};

// The inline release rules, aimed at a test manager.
void DropWeak(HandleManager& m, HandleRecord* r) {
  if (r->weakCount.fetch_sub(1) == 1 && (r->ownerWord.load() & kHandleInUseMask) == 0) m.ReleaseWeakLast(r);
}
void DropOwner(HandleManager& m, HandleRecord* r) {
  if (((r->ownerWord.fetch_sub(1) - 1) & kHandleInUseMask) == 0) m.ReleaseStrongLast(r);
}

struct OwningNode : HandleObject {
  ~OwningNode() override {
    if (manager && owned) DropOwner(*manager, owned);
  }
  HandleManager* manager = nullptr;
  HandleRecord* owned = nullptr;
};

class HandleManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { manager.SetObjectHooks(&hooks); }
  void TearDown() override {
    manager.ProcessDestructionQueue();
    EXPECT_EQ(manager.GetLiveRecordCount(), 0u) << "a test left records behind";
  }

  MapHooks hooks;
  HandleManager manager;
};

TEST(HandleRecordTest, LinkWordKeepsOnlyTheObjectFlagsBesideTheIndex) {
  struct Case {
    uint32_t before;
    uint32_t index;
    uint32_t after;
    uint32_t readBack;
  };
  const Case cases[] = {
      {0xFFFFFFFFu, 5, 0x1C000006u, 5},
      {0xFFFFFFFFu, kNoHandleRecord, 0x1C000000u, kNoHandleRecord},
      {0x00000000u, 0, 0x00000001u, 0},
      {0x0BFC0000u, 0x3FFFE, 0x0803FFFFu, 0x3FFFE},
      {0x00000007u, kNoHandleRecord, 0x00000000u, kNoHandleRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Node object;
    object.m_handleLink = c.before;
    HandleRecord::LinkObject(c.index, &object);
    EXPECT_EQ(object.m_handleLink.load(), c.after);
    EXPECT_EQ(HandleRecord::RecordIndexOf(&object), c.readBack);
    object.m_handleLink = 0;
  }
}

TEST(HandleRecordTest, BindDetachAndFlagsLeaveTheCountsAlone) {
  Node a, b;
  HandleRecord r;
  r.weakCount = 3;
  r.ownerWord = 0x20000002u;
  HandleRecord::BindObject(&r, &a, false);
  EXPECT_EQ(r.object.load(), &a);
  EXPECT_TRUE(HandleRecord::IsLoaded(&r));
  HandleRecord::BindObject(&r, &b, true);  // already bound: unchanged
  EXPECT_EQ(r.object.load(), &a);
  EXPECT_TRUE(HandleRecord::IsLoaded(&r));

  HandleRecord::SetQueued(true, &r);
  HandleRecord::SetFlag(&r, kHandleNoDestroyQueue, true);
  EXPECT_TRUE(HandleRecord::IsQueued(&r));
  EXPECT_FALSE(HandleRecord::QueuesObject(&r));
  HandleRecord::MarkFree(&r);
  EXPECT_FALSE(HandleRecord::IsAllocated(&r));
  EXPECT_EQ(HandleRecord::OwnerCount(&r), 0x20000002u);
  EXPECT_EQ(r.ownerWord.load(), 0x3D000002u);

  a.m_handleLink = 0x10000004u;
  HandleRecord::DetachObject(&r);
  EXPECT_EQ(r.object.load(), nullptr);
  EXPECT_FALSE(HandleRecord::IsLoaded(&r));
  EXPECT_EQ(a.m_handleLink.load(), 0x10000000u);
  HandleRecord::SetLoaded(true, &r);
  HandleRecord::DetachObject(&r);  // no object: the flag still goes
  EXPECT_FALSE(HandleRecord::IsLoaded(&r));
  EXPECT_EQ(r.weakCount.load(), 3u);
  a.m_handleLink = 0;
}

TEST_F(HandleManagerTest, RecordsAreOnePerIdAndRecycledWhenUnreferenced) {
  HandleRecord* a = manager.AcquireWeak(10);
  HandleRecord* again = manager.AcquireWeak(10);
  HandleRecord* b = manager.AcquireStrong(11);
  EXPECT_EQ(a, again);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->id, 10u);
  EXPECT_EQ(a->weakCount.load(), 2u);
  EXPECT_EQ(HandleRecord::OwnerCount(b), 1u);
  EXPECT_EQ(a->object.load(), nullptr);
  EXPECT_EQ(manager.GetLiveRecordCount(), 2u);

  // A last-release call that finds the record referenced again leaves it.
  manager.ReleaseWeakLast(a);
  EXPECT_TRUE(HandleRecord::IsAllocated(a));
  DropWeak(manager, a);
  DropWeak(manager, a);
  EXPECT_FALSE(HandleRecord::IsAllocated(a));
  EXPECT_EQ(manager.FindRecord(10), nullptr);
  DropOwner(manager, b);  // no object: the record goes the weak way
  EXPECT_FALSE(HandleRecord::IsAllocated(b));
  EXPECT_EQ(manager.GetLiveRecordCount(), 0u);

  // Freed records come back before the pool grows; a new id gets a fresh record state.
  const uint32_t made = manager.GetRecordCapacity();
  HandleRecord* c = manager.AcquireWeak(12);
  EXPECT_TRUE(c == a || c == b);
  EXPECT_EQ(manager.GetRecordCapacity(), made);
  EXPECT_EQ(c->id, 12u);
  EXPECT_EQ(c->weakCount.load(), 1u);
  EXPECT_EQ(c->ownerWord.load(), 0u);
  DropWeak(manager, c);

  // Id 0 is the null record, counted, never freed.
  HandleRecord* null = HandleManager::GetNullRecord();
  const uint32_t weak = null->weakCount.load();
  EXPECT_EQ(manager.AcquireWeak(0), null);
  EXPECT_EQ(manager.AcquireObjectHandle(nullptr), null);
  EXPECT_EQ(null->weakCount.load(), weak + 2);
  null->weakCount -= 2;
  manager.ReleaseWeakLast(null);
  EXPECT_TRUE(HandleRecord::IsAllocated(null));
}

TEST_F(HandleManagerTest, WeakLastReleaseRefusesQueuedOrFreeRecordsAndLiveCounts) {
  struct Case {
    uint32_t weak;
    uint32_t owner;
    bool freed;
  };
  const Case cases[] = {
      {0, 0, true},
      {1, 0, false},
      {0, 1, false},
      {0, 0x80000000u, false},  // hold bit
      {0, kHandleLoaded, true},  // state flag only
      {0, kHandleQueued, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.weak << " " << c.owner);
    HandleRecord* r = manager.AcquireWeak(20);
    r->weakCount = c.weak;
    r->ownerWord = c.owner;
    manager.ReleaseWeakLast(r);
    EXPECT_EQ(!HandleRecord::IsAllocated(r), c.freed);
    if (!c.freed) {
      r->weakCount = 0;
      r->ownerWord = 0;
      manager.ReleaseWeakLast(r);
      EXPECT_FALSE(HandleRecord::IsAllocated(r));
    }
    // A stale call on a freed record changes nothing.
    manager.ReleaseWeakLast(r);
    manager.ReleaseStrongLast(r);
    EXPECT_EQ(manager.GetLiveRecordCount(), 0u);
  }
}

TEST_F(HandleManagerTest, ObjectHandlesGoThroughTheHeaderWordOrTheId) {
  Node* object = Tolm::New<Node>(nullptr);
  HandleRecord* r = manager.AcquireObjectHandle(object);
  ASSERT_NE(r, HandleManager::GetNullRecord());
  EXPECT_EQ(hooks.GetObjectID(object, false), r->id);  // it was given an id
  EXPECT_EQ(HandleRecord::RecordIndexOf(object), r->index);
  EXPECT_EQ(r->object.load(), object);
  EXPECT_TRUE(HandleRecord::IsLoaded(r));
  hooks.byId.clear();  // the second look-up must come through the header word
  EXPECT_EQ(manager.AcquireObjectHandle(object), r);
  EXPECT_EQ(r->weakCount.load(), 2u);

  // A detached record keeps its id: the id map leads back to it while references remain.
  const uint32_t id = r->id;
  EXPECT_TRUE(manager.DetachObject(object));
  EXPECT_EQ(r->object.load(), nullptr);
  EXPECT_EQ(HandleRecord::RecordIndexOf(object), kNoHandleRecord);
  EXPECT_FALSE(manager.DetachObject(object));
  EXPECT_EQ(manager.FindRecord(id), r);
  EXPECT_EQ(manager.AcquireWeak(id), r);
  DropWeak(manager, r);
  DropWeak(manager, r);
  DropWeak(manager, r);
  EXPECT_EQ(manager.FindRecord(id), nullptr);  // freed with its last reference
  Tolm::Delete(object);
}

TEST_F(HandleManagerTest, BindAndLinkAttachToExistingRecordsOnly) {
  Node* object = Tolm::New<Node>(nullptr);
  EXPECT_FALSE(manager.LinkObject(30, object));  // no record for the id yet
  HandleRecord* r = manager.AcquireWeak(30);
  EXPECT_FALSE(manager.BindObject(30));  // nothing registered
  hooks.byId[30] = object;
  EXPECT_TRUE(manager.BindObject(30));
  EXPECT_EQ(r->object.load(), object);
  EXPECT_TRUE(HandleRecord::IsLoaded(r));

  // An object bound to one record is not bound to a second.
  HandleRecord* other = manager.AcquireWeak(31);
  EXPECT_FALSE(manager.LinkObject(31, object));
  EXPECT_EQ(other->object.load(), nullptr);
  HandleRecord* strong = manager.AcquireStrong(32, object);
  EXPECT_EQ(strong->object.load(), nullptr);
  DropOwner(manager, strong);
  DropWeak(manager, other);
  hooks.byId.clear();
  // No owner ever: the last weak release neither destroys the object nor lets go of the record
  // that still points to it; the object's detach frees it.
  DropWeak(manager, r);
  EXPECT_EQ(hooks.destroyed, 0);
  EXPECT_TRUE(HandleRecord::IsAllocated(r));
  EXPECT_EQ(manager.AcquireObjectHandle(object), r);
  DropWeak(manager, r);
  EXPECT_TRUE(manager.DetachObject(object));
  EXPECT_FALSE(HandleRecord::IsAllocated(r));
  EXPECT_EQ(HandleRecord::RecordIndexOf(object), kNoHandleRecord);
  Tolm::Delete(object);
}

TEST_F(HandleManagerTest, OwningLastReleaseQueuesUnlessTheRecordSaysOtherwise) {
  struct Case {
    const char* name;
    uint32_t flags;
    bool shutdown;
    bool destroyed;
  };
  const Case cases[] = {
      {"queued and destroyed", 0, false, true},
      {"no destroy queue", kHandleNoDestroyQueue, false, false},
      {"shutting down", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapHooks localHooks;
    HandleManager m;
    m.SetObjectHooks(&localHooks);
    if (c.shutdown) {
      EXPECT_EQ(m.Shutdown(), 0u);
    }
    std::atomic<int> gone{0};
    Node* object = Tolm::New<Node>(nullptr, &gone);
    const uint32_t id = localHooks.GetObjectID(object, true);
    HandleRecord* r = m.AcquireStrong(id, object);
    HandleRecord* w = m.AcquireWeak(id);
    ASSERT_EQ(r, w);
    r->ownerWord.fetch_or(c.flags);
    DropOwner(m, r);
    EXPECT_EQ(HandleRecord::IsQueued(r), !c.shutdown && c.flags == 0);
    EXPECT_EQ(m.ProcessDestructionQueue(), c.destroyed ? 1u : 0u);
    EXPECT_EQ(gone.load(), c.destroyed ? 1 : 0);
    EXPECT_EQ(r->object.load(), c.destroyed ? nullptr : object);
    EXPECT_TRUE(HandleRecord::IsAllocated(r));  // the weak reference keeps it
    EXPECT_EQ(m.FindRecord(id), r);             // still filed under the id
    DropWeak(m, r);
    if (!c.destroyed) {
      EXPECT_TRUE(HandleRecord::IsAllocated(r));  // the object is still attached
      EXPECT_TRUE(m.DetachObject(object));
      EXPECT_EQ(HandleRecord::RecordIndexOf(object), kNoHandleRecord);
      Tolm::Delete(object);
    }
    EXPECT_FALSE(HandleRecord::IsAllocated(r));
    EXPECT_EQ(m.GetLiveRecordCount(), 0u);
  }
}

// The last weak release can reach the manager between the last owner's decrement and that
// owner's own call: the object must still be there for the owning path to destroy.
TEST_F(HandleManagerTest, WeakReleaseBetweenTheOwnersDropAndItsCallLeavesTheObjectToIt) {
  std::atomic<int> gone{0};
  Node* object = Tolm::New<Node>(nullptr, &gone);
  const uint32_t id = hooks.GetObjectID(object, true);
  HandleRecord* r = manager.AcquireStrong(id, object);
  manager.AcquireWeak(id);
  const uint32_t after = r->ownerWord.fetch_sub(1) - 1;  // the owner's drop, its call still pending
  ASSERT_EQ(after & kHandleInUseMask, 0u);
  DropWeak(manager, r);
  EXPECT_TRUE(HandleRecord::IsAllocated(r));
  EXPECT_EQ(r->object.load(), object);
  manager.ReleaseStrongLast(r);  // the owner's call arrives
  EXPECT_EQ(manager.ProcessDestructionQueue(), 1u);
  EXPECT_EQ(gone.load(), 1);
  EXPECT_FALSE(HandleRecord::IsAllocated(r));
}

TEST_F(HandleManagerTest, QueueProcessingSkipsRecordsOwnedAgain) {
  std::atomic<int> gone{0};
  Node* object = Tolm::New<Node>(nullptr, &gone);
  const uint32_t id = hooks.GetObjectID(object, true);
  HandleRecord* r = manager.AcquireStrong(id, object);
  DropOwner(manager, r);
  ASSERT_TRUE(HandleRecord::IsQueued(r));
  EXPECT_EQ(manager.AcquireStrong(id), r);
  EXPECT_EQ(manager.ProcessDestructionQueue(), 0u);
  EXPECT_FALSE(HandleRecord::IsQueued(r));
  EXPECT_EQ(r->object.load(), object);
  // Dropped again: queued again, once, however often the last release is reported.
  DropOwner(manager, r);
  manager.ReleaseStrongLast(r);
  EXPECT_EQ(manager.GetQueuedCount(), 1u);
  EXPECT_EQ(manager.ProcessDestructionQueue(), 1u);
  EXPECT_EQ(gone.load(), 1);
  EXPECT_EQ(manager.FindRecord(id), nullptr);
}

TEST_F(HandleManagerTest, DestructionReleasesThatQueueMoreAreProcessedInTheSameCall) {
  // A chain of objects, each the only owner of the next.
  constexpr int kChain = 5;
  OwningNode* nodes[kChain];
  for (OwningNode*& n : nodes) n = Tolm::New<OwningNode>(nullptr);
  HandleRecord* records[kChain];
  for (int i = 0; i < kChain; ++i) records[i] = manager.AcquireStrong(hooks.GetObjectID(nodes[i], true), nodes[i]);
  for (int i = 0; i + 1 < kChain; ++i) {
    nodes[i]->manager = &manager;
    nodes[i]->owned = records[i + 1];
  }
  DropOwner(manager, records[0]);
  EXPECT_EQ(manager.GetQueuedCount(), 1u);
  EXPECT_EQ(manager.ProcessDestructionQueue(), static_cast<uint32_t>(kChain));
  EXPECT_EQ(hooks.destroyed, kChain);
  EXPECT_EQ(manager.GetQueuedCount(), 0u);

  // The same chain with immediate release goes at the drop.
  for (OwningNode*& n : nodes) n = Tolm::New<OwningNode>(nullptr);
  for (int i = 0; i < kChain; ++i) records[i] = manager.AcquireStrong(hooks.GetObjectID(nodes[i], true), nodes[i]);
  for (int i = 0; i + 1 < kChain; ++i) {
    nodes[i]->manager = &manager;
    nodes[i]->owned = records[i + 1];
  }
  manager.SetImmediateRelease(true);
  DropOwner(manager, records[0]);
  EXPECT_EQ(hooks.destroyed, 2 * kChain);
  EXPECT_EQ(manager.GetQueuedCount(), 0u);
}

// While an object's destructor runs the object manager may still find it under its id; a handle
// taken then must not bind the dying object again.
TEST(HandleManagerDyingTest, ObjectsBeingDestroyedAreNotBoundAgain) {
  struct LateHooks final : HandleObjectHooks {
    HandleObject* FindObject(uint32_t id) override { return id == 5 ? object : nullptr; }
    uint32_t GetObjectID(HandleObject* o, bool) override { return o == object ? 5 : 0; }
    void DestroyObject(HandleObject* o) override {
      HandleRecord* r = manager->AcquireWeak(5);
      rebound = r->object.load() != nullptr;
      DropWeak(*manager, r);
      object = nullptr;  // unregistered only now
      Tolm::Delete(o);
    }
    HandleManager* manager = nullptr;
    HandleObject* object = nullptr;
    bool rebound = true;
  };
  for (bool immediate : {false, true}) {
    LateHooks hooks;
    HandleManager manager;
    manager.SetObjectHooks(&hooks);
    manager.SetImmediateRelease(immediate);
    hooks.manager = &manager;
    hooks.object = Tolm::New<Node>(nullptr);
    HandleRecord* weak = manager.AcquireObjectHandle(hooks.object);
    HandleRecord* r = manager.AcquireStrong(5);
    ASSERT_EQ(weak, r);
    DropOwner(manager, r);
    manager.ProcessDestructionQueue();
    EXPECT_EQ(hooks.object, nullptr);
    EXPECT_FALSE(hooks.rebound) << immediate;
    EXPECT_EQ(r->object.load(), nullptr);
    DropWeak(manager, r);
    EXPECT_EQ(manager.GetLiveRecordCount(), 0u);
  }
}

TEST_F(HandleManagerTest, QueueGrowsPastOneStepAndKeepsItsOrder) {
  constexpr uint32_t kObjects = kHandleQueueGrowth + 40;
  std::vector<HandleRecord*> records;
  records.reserve(kObjects);
  std::atomic<int> gone{0};
  for (uint32_t i = 0; i < kObjects; ++i) {
    Node* object = Tolm::New<Node>(nullptr, &gone);
    records.push_back(manager.AcquireStrong(hooks.GetObjectID(object, true), object));
  }
  // Drain a few first so the ring wraps before it grows.
  for (uint32_t i = 0; i < 20; ++i) DropOwner(manager, records[i]);
  EXPECT_EQ(manager.ProcessDestructionQueue(), 20u);
  for (uint32_t i = 20; i < kObjects; ++i) DropOwner(manager, records[i]);
  EXPECT_EQ(manager.GetQueuedCount(), kObjects - 20);
  EXPECT_EQ(manager.ProcessDestructionQueue(), kObjects - 20);
  EXPECT_EQ(gone.load(), static_cast<int>(kObjects));
}

TEST_F(HandleManagerTest, PoolStopsAtTheLargestIndexTheHeaderWordHolds) {
  std::vector<HandleRecord*> records;
  records.reserve(kHandleMaxRecords);
  for (uint32_t id = 1; id <= kHandleMaxRecords; ++id) records.push_back(manager.AcquireWeak(id));
  EXPECT_EQ(records.back()->index, kHandleMaxRecords - 1);
  EXPECT_EQ(manager.GetLiveRecordCount(), kHandleMaxRecords);
  HandleRecord* null = HandleManager::GetNullRecord();
  const uint32_t weak = null->weakCount.load();
  Tolm::ClearLastError();
  EXPECT_EQ(manager.AcquireWeak(kHandleMaxRecords + 1), null);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::OutOfMemory));
  EXPECT_EQ(null->weakCount.load(), weak + 1);
  null->weakCount.fetch_sub(1);
  // Existing ids are still served.
  EXPECT_EQ(manager.AcquireWeak(77), records[76]);
  DropWeak(manager, records[76]);
  for (HandleRecord* r : records) DropWeak(manager, r);
  EXPECT_EQ(manager.GetLiveRecordCount(), 0u);
  EXPECT_EQ(manager.Shutdown(), 0u);
  EXPECT_EQ(manager.GetRecordCapacity(), 0u);  // storage returned
}

// Objects attached on the loading thread (kind 2) are seen there at once and elsewhere only once
// their batch is committed and published; the ring of ids waiting grows past its first block.
TEST_F(HandleManagerTest, LoadingThreadAttachmentsWaitForCommitAndPublication) {
  constexpr uint32_t kObjects = 3000;  // more than one growth step of the ring
  std::vector<Node*> objects;
  std::vector<HandleRecord*> records;
  {
    ThreadContext::Scope loading(ThreadContext::kFullAccess);
    for (uint32_t i = 0; i < kObjects; ++i) {
      if (i == 1000) manager.CommitPublications();  // the first batch
      objects.push_back(Tolm::New<Node>(nullptr));
      const uint32_t id = hooks.GetObjectID(objects.back(), true);
      records.push_back(manager.GetOrCreateRecord(id));
      ASSERT_EQ(records.back()->object.load(), objects.back());
      EXPECT_EQ(records.back()->weakCount.load() + HandleRecord::OwnerCount(records.back()), 0u);
      EXPECT_EQ(HandleCount::Get(records.back()), objects.back());
    }
  }
  EXPECT_EQ(HandleCount::Get(records[0]), nullptr);
  EXPECT_EQ(manager.GetPendingPublicationCount(), kObjects);
  // A record that loses its object before publication is skipped.
  manager.DetachObject(objects[1]);
  EXPECT_EQ(manager.PublishPending(), 999u);
  EXPECT_EQ(HandleCount::Get(records[0]), objects[0]);
  EXPECT_EQ(HandleCount::Get(records[999]), objects[999]);
  EXPECT_EQ(HandleCount::Get(records[1000]), nullptr);  // not committed yet
  EXPECT_EQ(manager.PublishPending(), 0u);
  manager.CommitPublications();
  EXPECT_EQ(manager.PublishPending(), kObjects - 1000);
  EXPECT_EQ(HandleCount::Get(records[kObjects - 1]), objects[kObjects - 1]);
  EXPECT_EQ(manager.GetPendingPublicationCount(), 0u);

  // With processing mode 1 there is no frame loop to publish: attaching publishes at once.
  manager.SetProcessingMode(1);
  Node* late = Tolm::New<Node>(nullptr);
  {
    ThreadContext::Scope loading(ThreadContext::kFullAccess);
    records.push_back(manager.GetOrCreateRecord(hooks.GetObjectID(late, true), late));
  }
  objects.push_back(late);
  EXPECT_EQ(HandleCount::Get(records.back()), late);
  EXPECT_EQ(manager.GetPendingPublicationCount(), 0u);
  manager.SetProcessingMode(0);
  for (Node* object : objects) {
    manager.DetachObject(object);
    Tolm::Delete(object);
  }
}

TEST_F(HandleManagerTest, FindRecordCreatesNothingAndFollowsTheObjectOrTheIdMap) {
  EXPECT_EQ(manager.FindRecord(0), nullptr);
  EXPECT_EQ(manager.FindRecord(44), nullptr);
  EXPECT_EQ(manager.GetLiveRecordCount(), 0u);
  EXPECT_EQ(manager.GetOrCreateRecord(0), HandleManager::GetNullRecord());

  HandleRecord* early = manager.AcquireWeak(44);  // before the object exists: by id only
  EXPECT_EQ(manager.FindRecord(44), early);
  Node* object = Tolm::New<Node>(nullptr);
  hooks.byId[44] = object;
  hooks.byObject[object] = 44;
  EXPECT_EQ(manager.GetOrCreateRecord(44), early);  // attaches the registered object
  EXPECT_EQ(early->object.load(), object);
  EXPECT_EQ(manager.FindRecord(44), early);
  EXPECT_EQ(manager.AcquireObjectHandle(object), early);
  // Detached, the record keeps its id and is found by it; its last reference frees it.
  EXPECT_TRUE(manager.DetachObject(object));
  hooks.byId.erase(44);
  EXPECT_EQ(manager.FindRecord(44), early);
  EXPECT_EQ(manager.AcquireWeak(44), early);
  DropWeak(manager, early);
  DropWeak(manager, early);
  DropWeak(manager, early);
  EXPECT_EQ(manager.FindRecord(44), nullptr);
  Tolm::Delete(object);
}

// Deferred destruction finalizes on the draining thread and hands the object to the deletion
// hooks, which delete it later; in mode 1, or when the hooks refuse, the drain deletes.
class FakeDeletion final : public HandleDeletionHooks {
 public:
  explicit FakeDeletion(HandleManager& manager) : m_manager(manager) {}
  bool DeferDelete(HandleObject* object) override {
    if (!accept) return false;
    waiting.push_back(object);
    return true;
  }
  void CommitDeletes() override { ++commits; }
  void WaitForDeletes() override {
    for (HandleObject* object : waiting) m_manager.DeleteFinalized(object);
    waiting.clear();
  }
  bool accept = true;
  int commits = 0;
  std::vector<HandleObject*> waiting;

 private:
  HandleManager& m_manager;
};

TEST_F(HandleManagerTest, DeferredDestructionHandsFinalizedObjectsToTheDeletionHooks) {
  struct Case {
    uint32_t mode;
    bool accept;
    bool handed;
  };
  for (const Case c : {Case{0, true, true}, Case{0, false, false}, Case{1, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.mode << c.accept);
    FakeDeletion deletion(manager);
    deletion.accept = c.accept;
    manager.SetDeletionHooks(&deletion);
    hooks.destroyed = hooks.finalized = 0;
    Node* object = Tolm::New<Node>(nullptr);
    const uint32_t id = hooks.GetObjectID(object, true);
    HandleRecord* weak = manager.AcquireWeak(id);
    HandleRecord* owner = manager.AcquireStrong(id);
    if (c.mode == 0) {
      DropOwner(manager, owner);
      EXPECT_EQ(manager.ProcessDeferred(), 1u);
    } else {
      manager.SetProcessingMode(1);
      DropOwner(manager, owner);  // drains at once
    }
    EXPECT_EQ(weak->object.load(), nullptr);
    EXPECT_EQ(manager.FindRecord(id), weak);  // the weak reference keeps the record, by id
    EXPECT_EQ(deletion.waiting.size(), c.handed ? 1u : 0u);
    EXPECT_EQ(deletion.commits, c.handed ? 1 : 0);
    EXPECT_EQ(hooks.finalized, c.handed || !c.accept ? 1 : 0);
    EXPECT_EQ(hooks.FindObject(id), nullptr);  // finalized: no look-up finds it
    EXPECT_EQ(hooks.destroyed, c.handed ? 0 : 1);
    manager.Flush();
    EXPECT_EQ(hooks.destroyed, 1);
    DropWeak(manager, weak);
    manager.SetProcessingMode(0);
    manager.SetDeletionHooks(nullptr);
  }
}

TEST_F(HandleManagerTest, CountObjectsByClassCountsAttachedObjectsOnly) {
  std::vector<Node*> objects;
  std::vector<HandleRecord*> records;
  for (uint32_t classIndex : {0u, 1u, 1u, 7u, kNoClassIndex}) {
    objects.push_back(Tolm::New<Node>(nullptr, nullptr, classIndex));
    records.push_back(manager.AcquireObjectHandle(objects.back()));
  }
  records.push_back(manager.AcquireWeak(999));  // no object
  uint32_t counters[4] = {5, 5, 5, 5};
  manager.CountObjectsByClass(counters, 4);
  EXPECT_EQ(std::vector<uint32_t>(counters, counters + 4), (std::vector<uint32_t>{1, 2, 0, 0}));
  manager.CountObjectsByClass(nullptr, 4);
  for (Node* object : objects) {
    manager.DetachObject(object);
    Tolm::Delete(object);
  }
  for (HandleRecord* r : records) DropWeak(manager, r);
}

TEST_F(HandleManagerTest, ClearKeepsRecordsThatAreStillReferenced) {
  HandleRecord* kept = manager.AcquireWeak(12);
  {
    ThreadContext::Scope loading(ThreadContext::kFullAccess);
    Node* object = Tolm::New<Node>(nullptr);
    HandleRecord* r = manager.GetOrCreateRecord(hooks.GetObjectID(object, true));
    manager.CommitPublications();
    manager.DetachObject(object);
    Tolm::Delete(object);
    EXPECT_EQ(manager.FindRecord(r->id), nullptr);
  }
  EXPECT_EQ(manager.Clear(), 1u);
  EXPECT_EQ(manager.GetPendingPublicationCount(), 0u);
  EXPECT_EQ(manager.PublishPending(), 0u);
  EXPECT_EQ(manager.AcquireWeak(12), kept);  // still served
  DropWeak(manager, kept);
  DropWeak(manager, kept);
  EXPECT_EQ(manager.Clear(), 0u);
  EXPECT_EQ(manager.GetRecordCapacity(), 0u);
}

TEST(PendingCountersTest, FoldMovesThePendingCountIntoTheTotal) {
  PendingCounters counters;
  counters.total = 10;
  EXPECT_EQ(FoldPendingCount(counters), 0u);  // nothing pending: total unchanged
  EXPECT_EQ(counters.total.load(), 10u);
  counters.pending = 5;
  EXPECT_EQ(FoldPendingCount(counters), 10u);  // the total before the addition
  EXPECT_EQ(counters.total.load(), 15u);
  EXPECT_EQ(counters.pending.load(), 0u);
  EXPECT_EQ(&GetPendingCounters(), &GetPendingCounters());
}

TEST(HandleIdMapTest, InsertFindEraseThroughCollisionsAndGrowth) {
  HandleIdMap map;
  constexpr uint64_t kKeys = 3000;
  for (uint64_t k = 1; k <= kKeys; ++k) ASSERT_TRUE(map.Insert(k * 64, k));  // clustered keys
  EXPECT_EQ(map.Count(), kKeys);
  for (uint64_t k = 1; k <= kKeys; k += 3) ASSERT_TRUE(map.Erase(k * 64));
  EXPECT_FALSE(map.Erase(64));
  for (uint64_t k = 1; k <= kKeys; ++k) {
    uint64_t value = 0;
    bool erased = (k - 1) % 3 == 0;
    ASSERT_EQ(map.Find(k * 64, &value), !erased) << k;
    if (!erased) {
      EXPECT_EQ(value, k);
    }
  }
  EXPECT_TRUE(map.Insert(64, 9));  // re-inserting after erase
  uint64_t value = 0;
  EXPECT_TRUE(map.Find(64, &value));
  EXPECT_EQ(value, 9u);
  EXPECT_TRUE(map.Insert(64, 10));  // replacing
  EXPECT_TRUE(map.Find(64, &value));
  EXPECT_EQ(value, 10u);
  Tolm::ClearLastError();
  EXPECT_FALSE(map.Insert(0, 1));
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::BadParameter));
  EXPECT_FALSE(map.Find(0, &value));
}

TEST(DefaultObjectRegistryTest, RegistrationErrorsAndLookUps) {
  DefaultObjectRegistry registry;
  Node* a = Tolm::New<Node>(nullptr);
  Node* b = Tolm::New<Node>(nullptr);
  Tolm::ClearLastError();
  EXPECT_EQ(registry.RegisterObject(nullptr), 0u);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::BadParameter));
  const uint32_t id = registry.RegisterObject(a);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(registry.RegisterObject(a), 0u);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::AlreadyExist));
  EXPECT_EQ(registry.RegisterObject(b, id), 0u);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::AlreadyExist));
  EXPECT_EQ(registry.GetObjectID(b, false), 0u);
  const uint32_t idB = registry.GetObjectID(b, true);
  EXPECT_NE(idB, 0u);
  EXPECT_NE(idB, id);
  EXPECT_EQ(registry.FindObject(id), a);
  EXPECT_EQ(registry.FindObject(idB), b);
  EXPECT_EQ(registry.GetObjectID(nullptr, true), 0u);
  EXPECT_EQ(registry.GetCount(), 2u);
  registry.DestroyObject(a);
  EXPECT_EQ(registry.FindObject(id), nullptr);
  EXPECT_TRUE(registry.UnregisterObject(b));
  EXPECT_FALSE(registry.UnregisterObject(b));
  EXPECT_EQ(registry.GetCount(), 0u);
  Tolm::Delete(b);
}

// Threaded suites: handles to one record copied and dropped on several threads at once, on the
// global manager.

struct Counted : HandleObject {
  explicit Counted(std::atomic<int>* destroyed) : destroyed(destroyed) {}
  ~Counted() override { destroyed->fetch_add(1); }
  std::atomic<int>* destroyed;
};

void RunOnThreads(int threads, const std::function<void(int)>& body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      body(t);
    });
  for (std::thread& th : pool) th.join();
}

TEST(ThreadedHandleTest, ConcurrentCopiesAndReleasesOfOneRecordKeepItsCounts) {
  std::atomic<int> destroyed{0};
  HandleManager& manager = HandleManager::Instance();
  SharedPtr owner;
  owner.FromObject(Tolm::New<Counted>(nullptr, &destroyed));
  Handle weak;
  weak.FromObject(owner.Get());
  HandleRecord* r = owner.GetRecord();
  RunOnThreads(4, [&](int) {
    for (int i = 0; i < 20000; ++i) {
      Handle h(weak);
      SharedPtr s(owner);
      Handle h2;
      h2 = h;
      SharedPtr s2;
      s2 = s;
      const SharedPtr& same = s2;
      s2 = same;
      if (h2.Get() != s.Get()) std::abort();
    }
  });
  EXPECT_EQ(r->weakCount.load(), 1u);
  EXPECT_EQ(HandleRecord::OwnerCount(r), 1u);
  EXPECT_FALSE(HandleRecord::IsQueued(r));
  EXPECT_EQ(destroyed.load(), 0);
  owner.Reset();
  manager.ProcessDestructionQueue();
  EXPECT_EQ(destroyed.load(), 1);
}

// Every thread drops its owner at once while others take and drop weak handles by id: the
// object goes exactly once and the record once nothing refers to it.
TEST(ThreadedHandleTest, RacingLastReleasesDestroyOnceAndFreeOnce) {
  HandleManager& manager = HandleManager::Instance();
  for (uint32_t mode : {0u, 1u}) {
    manager.SetProcessingMode(mode);
    for (int round = 0; round < 25; ++round) {
      std::atomic<int> destroyed{0};
      constexpr int kThreads = 4;
      std::vector<SharedPtr> owners(kThreads);
      owners[0].FromObject(Tolm::New<Counted>(nullptr, &destroyed));
      for (int t = 1; t < kThreads; ++t) owners[t] = owners[0];
      const uint32_t id = owners[0].GetId();
      RunOnThreads(kThreads, [&](int t) {
        if (t % 2 == 0) {
          Handle w;
          w.FromId(id);
          owners[t].Reset();
          w.Reset();
        } else {
          owners[t].Reset();
          for (int i = 0; i < 10; ++i) {
            Handle w;
            w.FromId(id);
          }
        }
      });
      manager.ProcessDestructionQueue();
      ASSERT_EQ(destroyed.load(), 1) << "round " << round;
      ASSERT_EQ(manager.FindRecord(id), nullptr);
    }
  }
  manager.SetProcessingMode(0);
}

TEST(ThreadedHandleTest, RecordsForManyIdsAreMadeAndRecycledConcurrently) {
  HandleManager& manager = HandleManager::Instance();
  const uint32_t live = manager.GetLiveRecordCount();
  RunOnThreads(4, [&](int t) {
    for (uint32_t round = 0; round < 20; ++round) {
      std::vector<Handle> handles(200);
      for (uint32_t i = 0; i < handles.size(); ++i) handles[i].FromId(0x70000000u + (i % 100) * 4 + t);
      for (uint32_t i = 0; i < handles.size(); ++i)
        if (handles[i].GetId() != 0x70000000u + (i % 100) * 4 + t) std::abort();
    }
  });
  EXPECT_EQ(manager.GetLiveRecordCount(), live);
}

}  // namespace HandleManagerTestFile
