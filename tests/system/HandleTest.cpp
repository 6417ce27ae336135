// Weak and owning references on the global handle manager, and the atomic reference counts.
// The manager is shared with the rest of the binary, so counts are checked as differences.
#include "system/handles/Handle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/arrays/ElementRange.h"
#include "system/handles/RefCounted.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace HandleTestFile {

struct Probe : HandleObject {
  Probe(std::vector<int>* log, int tag) : log(log), tag(tag) {}
  ~Probe() override {
    if (log) log->push_back(tag);
  }
  std::vector<int>* log;
  int tag;
  SharedPtr owned;  // a reference this object owns
};

Probe* MakeProbe(std::vector<int>* log = nullptr, int tag = 0) { return Tolm::New<Probe>(nullptr, log, tag); }

HandleRecord* Null() { return HandleManager::GetNullRecord(); }
uint32_t Weak(const HandleRecord* r) { return r->weakCount.load(); }
uint32_t Owners(const HandleRecord* r) { return r->ownerWord.load() & kHandleInUseMask; }

class HandleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    manager.SetImmediateRelease(false);
    manager.SetProcessingMode(0);
    manager.ProcessDestructionQueue();
  }

  HandleManager& manager = HandleManager::Instance();
  DefaultObjectRegistry& registry = HandleManager::GetDefaultRegistry();
};

TEST_F(HandleTest, NullReferencesCountInTheNullRecordWhichIsNeverFreed) {
  const uint32_t weak = Weak(Null());
  const uint32_t owners = Owners(Null());
  {
    Handle h;
    SharedPtr s;
    Handle hc(h);
    SharedPtr sc(s);
    EXPECT_EQ(h.GetRecord(), Null());
    EXPECT_EQ(s.GetRecord(), Null());
    EXPECT_EQ(Weak(Null()), weak + 2);
    EXPECT_EQ(Owners(Null()), owners + 2);
    EXPECT_FALSE(h.IsSet());
    EXPECT_EQ(h.GetId(), 0u);
    EXPECT_EQ(h.Get(), nullptr);
    EXPECT_EQ(s.Get(), nullptr);
    ThreadContext::Scope full(ThreadContext::kFullAccess);
    EXPECT_EQ(h.Get(), nullptr);
  }
  EXPECT_EQ(Weak(Null()), weak);
  EXPECT_EQ(Owners(Null()), owners);

  // Last-release calls on the null record change nothing.
  manager.ReleaseWeakLast(Null());
  manager.ReleaseStrongLast(Null());
  EXPECT_TRUE(HandleRecord::IsAllocated(Null()));
  EXPECT_TRUE(HandleRecord::IsLoaded(Null()));
  EXPECT_EQ(Weak(Null()), weak);
}

TEST_F(HandleTest, SelfAndSameRecordAssignmentsKeepCounts) {
  std::vector<int> log;
  Probe* object = MakeProbe(&log, 1);
  SharedPtr s;
  s.FromObject(object);
  Handle h;
  h.FromObject(object);
  HandleRecord* r = s.GetRecord();
  ASSERT_EQ(h.GetRecord(), r);
  ASSERT_EQ(Owners(r), 1u);
  ASSERT_EQ(Weak(r), 1u);
  const uint32_t queued = manager.GetQueuedCount();

  const SharedPtr& sameS = s;  // through references: self-assignment on purpose
  const Handle& sameH = h;
  s = sameS;
  s.Assign(s);
  s.AssignRecord(r);
  h = sameH;
  h.AssignRecord(r);
  EXPECT_EQ(Owners(r), 1u);
  EXPECT_EQ(Weak(r), 1u);
  EXPECT_FALSE(HandleRecord::IsQueued(r));
  EXPECT_EQ(manager.GetQueuedCount(), queued);
  {
    Handle copy(h);
    Handle moved(std::move(copy));  // a move is a copy: both still count
    SharedPtr scopy(s);
    SharedPtr smoved(std::move(scopy));
    h = moved;
    EXPECT_EQ(Weak(r), 3u);
    EXPECT_EQ(Owners(r), 3u);
  }
  EXPECT_EQ(Weak(r), 1u);
  EXPECT_EQ(Owners(r), 1u);
  EXPECT_EQ(s.Get(), object);
  EXPECT_TRUE(log.empty());
  s.Reset();
  manager.ProcessDestructionQueue();
  EXPECT_EQ(log, std::vector<int>{1});
}

// The owning release test uses the count and hold bits only: state flags never keep an owner.
TEST_F(HandleTest, OwningReleaseTestsCountAndHoldBitsOnly) {
  struct Case {
    uint32_t extra;
    bool reachesManager;
  };
  const Case cases[] = {
      {0, true},
      {0x02000000u, true},  // spare state bit
      {0x20000000u, false}, {0x40000000u, false}, {0x80000000u, false},  // hold bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    std::vector<int> log;
    Probe* object = MakeProbe(&log, 7);
    Handle keep;
    keep.FromObject(object);
    SharedPtr s;
    s.FromObject(object);
    HandleRecord* r = s.GetRecord();
    r->ownerWord.fetch_or(c.extra);
    s.Reset();
    EXPECT_EQ(HandleRecord::IsQueued(r), c.reachesManager);
    r->ownerWord.fetch_and(~c.extra);
    if (!c.reachesManager) manager.ReleaseStrongLast(r);  // now the count really is zero
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(keep.Get(), object);  // queued objects stay reachable until processed
    manager.ProcessDestructionQueue();
    EXPECT_EQ(log, std::vector<int>{7});
    EXPECT_EQ(keep.Get(), nullptr);
  }
}

TEST_F(HandleTest, LastWeakReleaseLeavesAnOwnedRecordAlone) {
  std::vector<int> log;
  Probe* object = MakeProbe(&log, 3);
  SharedPtr s;
  s.FromObject(object);
  const uint32_t id = s.GetId();
  HandleRecord* r = s.GetRecord();
  {
    Handle w;
    w.FromId(id);
    EXPECT_EQ(w.GetRecord(), r);
    EXPECT_EQ(w.Get(), object);
  }
  EXPECT_EQ(Weak(r), 0u);
  EXPECT_TRUE(HandleRecord::IsAllocated(r));
  EXPECT_EQ(manager.FindRecord(id), r);
  s.Reset();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(manager.ProcessDestructionQueue(), 1u);
  EXPECT_EQ(log, std::vector<int>{3});
  EXPECT_EQ(manager.FindRecord(id), nullptr);  // nothing referenced it any more
  EXPECT_EQ(registry.FindObject(id), nullptr);
}

TEST_F(HandleTest, LastOwningReleaseDestroysAtOnceOrThroughTheQueue) {
  struct Case {
    const char* name;
    bool immediate;
    uint32_t mode;
    bool destroyedAtRelease;
  };
  const Case cases[] = {
      {"deferred", false, 0, false},
      {"immediate", true, 0, true},
      {"processed at every push", false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager.SetImmediateRelease(c.immediate);
    manager.SetProcessingMode(c.mode);
    std::vector<int> log;
    Probe* object = MakeProbe(&log, 5);
    const uint32_t live = manager.GetLiveRecordCount();
    uint32_t id = 0;
    {
      Handle w;
      w.FromObject(object);
      id = w.GetId();
      {
        SharedPtr s;
        s.FromObject(object);
        EXPECT_EQ(manager.GetLiveRecordCount(), live + 1);
      }
      EXPECT_EQ(log.size(), c.destroyedAtRelease ? 1u : 0u);
      manager.ProcessDestructionQueue();
      EXPECT_EQ(log, std::vector<int>{5});
      // The weak handle outlives the object: still set, still the id, reads null.
      EXPECT_TRUE(w.IsSet());
      EXPECT_EQ(w.GetId(), id);
      EXPECT_EQ(w.Get(), nullptr);
      EXPECT_FALSE(w.IsReachable());
      ThreadContext::Scope full(ThreadContext::kFullAccess);
      EXPECT_EQ(w.Get(), nullptr);
    }
    EXPECT_EQ(manager.FindRecord(id), nullptr);
    EXPECT_EQ(manager.GetLiveRecordCount(), live);
  }
}

TEST_F(HandleTest, GetHonoursTheThreadKindAndGetIfLoadedDoesNot) {
  Probe* object = MakeProbe();
  Handle w;
  w.FromId(0x7E000001u);  // nobody registered this id
  HandleRecord* r = w.GetRecord();
  ASSERT_NE(r, Null());
  EXPECT_EQ(w.Get(), nullptr);
  {
    Tolm::ScopedLock lock(manager.GetLock());
    HandleRecord::BindObject(r, object, true);  // bound, not loaded
  }
  EXPECT_EQ(w.Get(), nullptr);
  EXPECT_EQ(w.GetIfLoaded(), nullptr);
  EXPECT_TRUE(w.IsNull());
  {
    ThreadContext::Scope full(ThreadContext::kFullAccess);
    EXPECT_EQ(w.Get(), object);
    EXPECT_TRUE(w.IsReachable());
    EXPECT_EQ(w.GetIfLoaded(), nullptr);
  }
  {
    ThreadContext::Scope presentation(1);
    EXPECT_EQ(w.Get(), nullptr);
  }
  HandleRecord::SetLoaded(true, r);
  EXPECT_EQ(w.Get(), object);
  EXPECT_EQ(w.GetIfLoaded(), object);
  {
    Tolm::ScopedLock lock(manager.GetLock());
    HandleRecord::DetachObject(r);
  }
  EXPECT_EQ(w.Get(), nullptr);
  Tolm::Delete(object);
}

TEST_F(HandleTest, HandlesMadeFromAnIdReachTheObjectOnceItIsBound) {
  const uint32_t id = 0x7E000002u;
  Handle w;
  w.FromId(id);
  ASSERT_TRUE(w.IsSet());
  EXPECT_EQ(w.Get(), nullptr);
  Probe* object = MakeProbe();
  ASSERT_EQ(registry.RegisterObject(object, id), id);
  EXPECT_EQ(w.Get(), nullptr);
  EXPECT_TRUE(manager.BindObject(id));
  EXPECT_EQ(w.Get(), object);
  EXPECT_EQ(HandleRecord::RecordIndexOf(object), w.GetRecord()->index);

  // Every way of naming the object meets the same record.
  Handle byObject;
  byObject.FromObject(object);
  SharedPtr owning;
  owning.FromId(id);
  EXPECT_EQ(byObject.GetRecord(), w.GetRecord());
  EXPECT_EQ(owning.GetRecord(), w.GetRecord());
  EXPECT_EQ(Weak(w.GetRecord()), 2u);
  owning.Reset();
  manager.ProcessDestructionQueue();
  EXPECT_EQ(w.Get(), nullptr);
  EXPECT_EQ(registry.FindObject(id), nullptr);

  // Id 0 is the null record with one more weak reference.
  const uint32_t weak = Weak(Null());
  w.FromId(0);
  EXPECT_EQ(w.GetRecord(), Null());
  EXPECT_EQ(Weak(Null()), weak + 1);
}

TEST_F(HandleTest, DestroyingABoundObjectDetachesItsRecord) {
  Probe* object = MakeProbe();
  Handle w;
  w.FromObject(object);
  ASSERT_EQ(w.Get(), object);
  ASSERT_TRUE(registry.UnregisterObject(object));
  Tolm::Delete(object);
  EXPECT_TRUE(w.IsSet());
  EXPECT_EQ(w.Get(), nullptr);
  ThreadContext::Scope full(ThreadContext::kFullAccess);
  EXPECT_EQ(w.Get(), nullptr);
}

TEST_F(HandleTest, AssignIfChangedNeverTakesANullSource) {
  Probe* a = MakeProbe();
  Probe* b = MakeProbe();
  Handle ha, hb, target;
  ha.FromObject(a);
  hb.FromObject(b);
  target = ha;
  const Handle null;
  EXPECT_FALSE(target.AssignIfChanged(null));
  EXPECT_EQ(target.GetRecord(), ha.GetRecord());
  EXPECT_FALSE(target.AssignIfChanged(ha));
  EXPECT_EQ(Weak(ha.GetRecord()), 2u);
  EXPECT_TRUE(target.AssignIfChanged(hb));
  EXPECT_EQ(target.GetRecord(), hb.GetRecord());
  EXPECT_EQ(Weak(ha.GetRecord()), 1u);
  EXPECT_EQ(Weak(hb.GetRecord()), 2u);
  registry.DestroyObject(a);
  registry.DestroyObject(b);
}

// Assignment takes the new reference first, so the new record survives the old object going.
TEST_F(HandleTest, AssigningAReferenceThatTheOldObjectOwns) {
  manager.SetImmediateRelease(true);
  std::vector<int> log;
  Probe* parent = MakeProbe(&log, 1);
  Probe* child = MakeProbe(&log, 2);
  parent->owned.FromObject(child);
  SharedPtr field;
  field.FromObject(parent);
  field = parent->owned;  // drops the parent's only owner
  EXPECT_EQ(log, std::vector<int>{1});
  EXPECT_EQ(field.Get(), child);
  EXPECT_EQ(Owners(field.GetRecord()), 1u);
  field.Reset();
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

// An object that owns itself goes while its own field is being reset; the field is written
// before the drop, never after the object is gone.
TEST_F(HandleTest, ResettingTheOnlyOwnerHeldByTheObjectItself) {
  manager.SetImmediateRelease(true);
  std::vector<int> log;
  Probe* object = MakeProbe(&log, 9);
  Handle w;
  w.FromObject(object);
  object->owned.FromObject(object);
  object->owned.Reset();
  EXPECT_EQ(log, std::vector<int>{9});
  EXPECT_EQ(w.Get(), nullptr);
}

TEST_F(HandleTest, RangesAndPlacementFormsCountOncePerWrittenSlot) {
  const uint32_t weak = Weak(Null());
  const uint32_t owners = Owners(Null());
  Handle::DefaultConstructAt(nullptr);
  SharedPtr::DefaultConstructAt(nullptr);
  KeyedSharedPtr::DefaultValueAt(nullptr);
  Handle source[3];
  EXPECT_EQ(Weak(Null()), weak + 3);
  Handle::ConstructAt(source[0], nullptr);
  CopyConstructRange<Handle>(source, source + 3, nullptr);
  EXPECT_EQ(Weak(Null()), weak + 3);

  alignas(Handle) unsigned char raw[sizeof(Handle) * 4];
  Handle* slots = reinterpret_cast<Handle*>(raw);
  ConstructRange(slots, slots + 4);
  EXPECT_EQ(Weak(Null()), weak + 7);
  EXPECT_EQ(HandleRange::Assign<Handle>(slots, slots + 4, slots), slots + 4);  // onto itself
  EXPECT_EQ(Weak(Null()), weak + 7);
  DestroyRange(slots, slots + 4);
  EXPECT_EQ(Weak(Null()), weak + 3);

  alignas(SharedPtr) unsigned char rawOwners[sizeof(SharedPtr) * 2];
  SharedPtr* owningSlots = reinterpret_cast<SharedPtr*>(rawOwners);
  ConstructRange(owningSlots, owningSlots + 2);
  EXPECT_EQ(Owners(Null()), owners + 2);
  DestroyRange(owningSlots, owningSlots + 2);
  EXPECT_EQ(Owners(Null()), owners);
}

TEST_F(HandleTest, CompositeElementsCopyTheirPlainFieldsAndCountTheirHandles) {
  Probe* object = MakeProbe();
  SharedPtr s;
  s.FromObject(object);
  KeyedSharedPtr a(1, s);
  KeyedSharedPtr b(2, s);
  EXPECT_EQ(Owners(s.GetRecord()), 3u);
  a = b;  // same record: the key still changes
  EXPECT_EQ(a.key, 2u);
  EXPECT_EQ(Owners(s.GetRecord()), 3u);

  KindedSharedPtr kinded;
  EXPECT_EQ(kinded.kind, 2u);
  EXPECT_EQ(kinded.value.GetRecord(), Null());

  ObjectRefPair pair, other;
  other.sender.FromObject(object);
  pair.Assign(other);
  EXPECT_EQ(pair.sender.GetRecord(), s.GetRecord());
  EXPECT_EQ(pair.target.GetRecord(), Null());
  EXPECT_EQ(Weak(s.GetRecord()), 2u);

  const uint32_t id = s.GetId();
  EXPECT_EQ(ObjectRef::FromObject(object), id);
  EXPECT_EQ(ObjectRef::FromObject(nullptr), 0u);
  Probe* unregistered = MakeProbe();
  EXPECT_EQ(ObjectRef::FromObject(unregistered), 0u);
  EXPECT_EQ(ObjectRef::FromObject(unregistered), 0u);  // it was not given one
  Tolm::Delete(unregistered);

  TypedHandle<Probe> typed;
  typed.FromObject(object);
  Probe* back = typed.Get();
  EXPECT_EQ(back, object);
}

TEST_F(HandleTest, SharedPtrPairReleasesItsSecondMemberFirst) {
  manager.SetImmediateRelease(true);
  std::vector<int> log;
  {
    SharedPtrPair pair;
    pair.first.FromObject(MakeProbe(&log, 1));
    pair.second.FromObject(MakeProbe(&log, 2));
  }
  EXPECT_EQ(log, (std::vector<int>{2, 1}));
}

// Atomic reference counts.

struct Counted : RefCounted {
  Counted(std::vector<int>* log, int tag) : log(log), tag(tag) {}
  ~Counted() override { log->push_back(tag); }
  std::vector<int>* log;
  int tag;
  CountedRef<Counted> next;
};

TEST(RefCountedTest, CountedReferencesCountCopiesAndDestroyOnce) {
  std::vector<int> log;
  Counted* object = Tolm::New<Counted>(nullptr, &log, 1);
  {
    CountedRef<Counted> a(object);
    CountedRef<Counted> b(a);
    CountedRef<Counted> c(std::move(b));
    EXPECT_EQ(b.Get(), nullptr);
    EXPECT_EQ(b.GetCount(), 0u);
    EXPECT_EQ(a.GetCount(), 2u);
    EXPECT_TRUE(RefCounted::IsShared(object));
    const CountedRef<Counted>& same = a;
    a = same;
    a = c;
    a.Assign(object);
    EXPECT_EQ(a.GetCount(), 2u);
    CountedRef<Counted> range[3] = {a, c, CountedRef<Counted>()};
    EXPECT_EQ(CountedRef<Counted>::AssignRange(range, range, range + 3), range + 3);
    EXPECT_EQ(a.GetCount(), 4u);
    EXPECT_EQ(*object->AddRef(), 5u);
    object->Release();
    c.Release();
    EXPECT_EQ(c.Get(), nullptr);
    EXPECT_EQ(a.GetCount(), 3u);
  }
  EXPECT_EQ(log, std::vector<int>{1});
  IntrusivePtr<Counted> empty;
  empty.Release();  // nothing to drop
}

TEST(RefCountedTest, AssigningAReferenceThatTheOldObjectOwns) {
  std::vector<int> log;
  Counted* head = Tolm::New<Counted>(nullptr, &log, 1);
  head->next = Tolm::New<Counted>(nullptr, &log, 2);
  CountedRef<Counted> ref(head);
  ref = head->next;
  EXPECT_EQ(log, std::vector<int>{1});
  EXPECT_EQ(ref->tag, 2);
  EXPECT_EQ(ref.GetCount(), 1u);
  ref.Release();
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

TEST(RefCountedTest, SharedRecordIsFreedWhenItsCountReachesZero) {
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  const uint32_t live = heap->GetLiveCount();
  SharedRecord* record = Tolm::New<SharedRecord>(nullptr);
  ASSERT_NE(record, nullptr);
  record->count = 2;
  EXPECT_EQ(heap->GetLiveCount(), live + 1);
  EXPECT_TRUE(SharedRecord::Release(record));
  EXPECT_EQ(heap->GetLiveCount(), live + 1);
  EXPECT_FALSE(SharedRecord::Release(record));
  EXPECT_EQ(heap->GetLiveCount(), live);
  SharedRecord::Free(nullptr);
  EXPECT_EQ(heap->GetLiveCount(), live);
}

}  // namespace HandleTestFile
