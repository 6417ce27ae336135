#include "engine/managed/ObjectManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/reflection/ClassManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"

struct ObjectManagerTestAccess {
  static void SetCounters(ObjectManager& manager, uint32_t runTime, uint32_t stream) {
    manager.m_nextId.store(runTime);
    manager.m_nextStreamId.store(stream);
  }
};

namespace {

class ObjectManagerTest : public ::testing::Test {
 protected:
  ObjectManager manager;
  int a = 0, b = 0, c = 0;
};

TEST_F(ObjectManagerTest, FirstManagerIsPublishedAndInstallsItsHooks) {
  EXPECT_EQ(ObjectManager::GetInstance(), &manager);
  EXPECT_EQ(HandleManager::Instance().GetObjectHooks(), manager.GetHandleHooks());
  {
    ObjectManager second;
    EXPECT_EQ(ObjectManager::GetInstance(), &manager);
  }
  EXPECT_EQ(ObjectManager::GetInstance(), &manager);
}

TEST_F(ObjectManagerTest, RegistrationRules) {
  struct Step {
    void* object;
    uint32_t id;
    bool replace;
    bool changed;
  };
  const Step steps[] = {
      {nullptr, 5, false, false},  // null object
      {&a, 0, false, false},       // id 0
      {&a, 5, false, true},
      {&b, 5, false, false},       // id taken: it keeps its object
      {&b, 5, true, false},        // also when replacing
      {&a, 6, false, false},       // the object keeps the id it has
      {&a, 6, true, false},        // also when replacing
      {&a, 5, false, false},       // same again, no replace
      {&a, 5, true, true},         // same again, replacing: the entry is refreshed
      {&c, 8, false, true},
  };
  for (const Step& s : steps) EXPECT_EQ(manager.RegisterObject(s.object, s.id, s.replace), s.changed) << s.id;
  EXPECT_EQ(manager.FindObjectID(&a), 5u);
  EXPECT_EQ(manager.FindObject(5), &a);
  EXPECT_EQ(manager.FindObject(6), nullptr);
  EXPECT_EQ(manager.FindObjectID(&b), 0u);
  EXPECT_EQ(manager.FindObject(8), &c);
  EXPECT_EQ(manager.GetCount(), 2u);

  EXPECT_EQ(manager.UnregisterObject(&c), 8u);
  EXPECT_EQ(manager.UnregisterObject(&c), 0u);
  EXPECT_EQ(manager.FindObject(8), nullptr);
  EXPECT_FALSE(manager.IsRegistered(&c));
  EXPECT_EQ(manager.FindObject(0), nullptr);
  EXPECT_EQ(manager.UnregisterObject(nullptr), 0u);
}

TEST(ObjectIdRangeTest, RunTimeIdsAreNotPersistent) {
  struct Case {
    uint32_t id;
    bool runTime;
    uint32_t persistent;
  };
  const Case cases[] = {
      {0, false, 0},                       {1, false, 1},
      {0xEFFFFFFFu, false, 0xEFFFFFFFu},   {0xF0000000u, true, 0},
      {0xF0000001u, true, 0},              {0xF7FFFFFFu, true, 0},
      {0xF8000000u, false, 0xF8000000u},   {0xF8000001u, false, 0xF8000001u},
      {0xFFFFFFFFu, false, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ObjectManager::IsRunTimeID(c.id), c.runTime);
    EXPECT_EQ(ObjectManager::PersistentID(c.id), c.persistent);
    EXPECT_EQ(ObjectManager::PersistentIDOr(c.id, 7), c.runTime ? 7u : c.id);
    EXPECT_EQ(ObjectManager::IsBelowStreamRange(c.id), c.id <= 0xF7FFFFFFu);
  }
}

TEST_F(ObjectManagerTest, RunTimeAndStreamCountersStartAboveTheirBase) {
  EXPECT_EQ(manager.GetObjectID(&a, true), 0xF0000001u);
  EXPECT_EQ(manager.GetObjectID(&b, true), 0xF0000002u);
  EXPECT_EQ(manager.NewObjectID(), 0xF0000003u);
  EXPECT_EQ(manager.NewStreamID(), 0xF8000001u);
  EXPECT_EQ(manager.NewStreamID(), 0xF8000002u);
  EXPECT_EQ(manager.FindPersistentObjectID(&a), 0u);
  ASSERT_TRUE(manager.RegisterObject(&c, 77));
  EXPECT_EQ(manager.FindPersistentObjectID(&c), 77u);
}

struct CountProbe : ManagedObject {
  GLS_CLASS(CountProbe)
};
GLS_OPTIONS_BEGIN
ClassDescriptor CountProbe::s_descriptor = ClassDetail::Describe<CountProbe, ManagedObject>("CountProbe", ClassOptions{});
GLS_OPTIONS_END

TEST_F(ObjectManagerTest, CountObjectsByClassCountsOwnClassesOnly) {
  ClassManager classes;
  ASSERT_EQ(ClassManager::GetInstance(), &classes);
  ASSERT_NE(classes.RegisterClass(ManagedObject::GetStaticDescriptor()), nullptr);
  ASSERT_NE(classes.RegisterClass(&CountProbe::s_descriptor), nullptr);
  ManagedObject plain;
  CountProbe probes[3];
  ASSERT_TRUE(manager.RegisterObject(&plain, 0x10));
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(manager.RegisterObject(&probes[i], 0x20 + i));
  int unknown = 0;
  ASSERT_TRUE(manager.RegisterObject(&unknown, 0x30));  // no handle part: not counted

  EngineArray<uint32_t> counts;
  for (uint32_t i = 0; i < classes.GetClassCount() + 2; ++i) counts.PushBack(99);
  manager.CountObjectsByClass(counts);
  EXPECT_EQ(counts.Count(), classes.GetClassCount() + 2);  // the size is kept
  EXPECT_EQ(counts[ManagedObject::GetStaticDescriptor()->classIndex], 1u);
  EXPECT_EQ(counts[CountProbe::s_descriptor.classIndex], 3u);
  uint32_t total = 0;
  for (uint32_t c : counts) total += c;
  EXPECT_EQ(total, 4u);

  manager.UnregisterObject(&probes[1]);
  probes[0].Finalize();
  manager.CountObjectsByClass(counts);
  EXPECT_EQ(counts[CountProbe::s_descriptor.classIndex], 1u);
  EXPECT_EQ(counts[ManagedObject::GetStaticDescriptor()->classIndex], 1u);
  manager.UnregisterObject(&plain);
  manager.UnregisterObject(&probes[2]);
}

TEST_F(ObjectManagerTest, UsedUpRunTimeRangeGivesNoIdInsteadOfWrapping) {
  ObjectManagerTestAccess::SetCounters(manager, 0xF7FFFFFEu, 0xFFFFFFFEu);
  EXPECT_EQ(manager.GetObjectID(&a, true), 0xF7FFFFFFu);
  EXPECT_EQ(manager.GetObjectID(&b, true), 0u);
  EXPECT_EQ(manager.FindObjectID(&b), 0u);
  EXPECT_EQ(manager.NewObjectID(), 0u);
  EXPECT_EQ(manager.NewStreamID(), 0xFFFFFFFFu);
  EXPECT_EQ(manager.NewStreamID(), 0u);
}

TEST_F(ObjectManagerTest, FindOrCreateObjectKeepsOneObjectPerId) {
  const ClassDescriptor* managed = ManagedObject::GetStaticDescriptor();
  void* first = manager.FindOrCreateObject(managed, 0x4400);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(manager.FindObject(0x4400), first);
  EXPECT_EQ(manager.FindOrCreateObject(managed, 0x4400), first);
  // Id 0: a new object each time, registered under nothing.
  void* loose = manager.FindOrCreateObject(managed, 0);
  void* other = manager.FindOrCreateObject(managed, 0);
  ASSERT_NE(loose, nullptr);
  EXPECT_NE(loose, other);
  EXPECT_EQ(manager.FindObjectID(loose), 0u);
  // Unknown class or none: nothing is made.
  EXPECT_EQ(manager.FindOrCreateObject(0x5EEDu, 0x4401), nullptr);
  EXPECT_EQ(manager.FindOrCreateObject(static_cast<const ClassDescriptor*>(nullptr), 0x4401), nullptr);
  EXPECT_EQ(ObjectManager::CreateObjectByClassId(0x5EEDu, 0), nullptr);
  EXPECT_EQ(manager.GetCount(), 1u);
  for (void* made : {first, loose, other}) DestroyManagedObject(static_cast<ManagedObject*>(made));
  EXPECT_EQ(manager.GetCount(), 0u);
}

TEST_F(ObjectManagerTest, ReservedEntriesHoldTheIdButAreFoundOnlyOncePublished) {
  ASSERT_TRUE(manager.ReserveObject(&a, 40));
  EXPECT_EQ(manager.FindObjectID(&a), 40u);
  EXPECT_EQ(manager.FindObject(40), nullptr);
  EXPECT_FALSE(manager.RegisterObject(&b, 40));
  EXPECT_EQ(manager.GetHandleHooks()->FindObject(40), nullptr);
  manager.PublishObject(&a, nullptr);
  EXPECT_EQ(manager.FindObject(40), &a);
  // Publishing what was never reserved changes nothing.
  manager.PublishObject(&b, nullptr);
  EXPECT_EQ(manager.FindObjectID(&b), 0u);
}

TEST_F(ObjectManagerTest, NewIdsSkipTakenOnes) {
  const uint32_t first = manager.GetObjectID(&a, true);
  ASSERT_EQ(first, 0xF0000001u);
  EXPECT_EQ(manager.GetObjectID(&a, true), first);
  ASSERT_TRUE(manager.RegisterObject(&c, first + 1));
  const uint32_t second = manager.GetObjectID(&b, true);
  EXPECT_NE(second, first + 1);
  EXPECT_NE(second, first);
  EXPECT_EQ(manager.FindObject(second), &b);
  EXPECT_EQ(manager.GetObjectID(nullptr, true), 0u);
  int d = 0;
  EXPECT_EQ(manager.GetObjectID(&d, false), 0u);
}

TEST_F(ObjectManagerTest, DescriptorHookRegistersBuiltMemoryOnly) {
  // The class descriptors' registration hook reaches the published manager; null memory is no
  // object and is not registered.
  ClassDetail::RegisterObject(nullptr, 90);
  EXPECT_EQ(manager.GetCount(), 0u);
  ClassDetail::RegisterObject(&a, 90);
  EXPECT_EQ(manager.FindObject(90), &a);
}

TEST_F(ObjectManagerTest, RegistrationObserverSeesItsOwnThreadOnly) {
  std::vector<std::pair<void*, uint32_t>> seen;
  const ObjectManager::RegistrationObserver previous = ObjectManager::SetThreadRegistrationObserver(
      {[](void* context, void* object, uint32_t id) {
         static_cast<std::vector<std::pair<void*, uint32_t>>*>(context)->emplace_back(object, id);
       },
       &seen});
  ClassDetail::RegisterObject(&a, 91);
  ClassDetail::RegisterObject(nullptr, 92);
  std::thread([&] { ClassDetail::RegisterObject(&b, 93); }).join();
  ObjectManager::SetThreadRegistrationObserver(previous);
  ClassDetail::RegisterObject(&c, 94);
  EXPECT_EQ(seen, (std::vector<std::pair<void*, uint32_t>>{{&a, 91}}));
  EXPECT_EQ(manager.FindObject(93), &b);  // registered all the same
  EXPECT_EQ(manager.FindObject(94), &c);
}

// The handle part of a managed object does not lie at the object's address.
struct ObjectManagerProbe : ManagedObject {};

// However a managed object is registered (typed or by its plain address) and however it is
// reached (the registry or a handle on its handle part), it has one id and one record.
TEST_F(ObjectManagerTest, ManagedObjectHasOneIdWhicheverWayItIsRegisteredOrReached) {
  enum Registration { ByNewId, ByNewIdPlain, ByGivenId, ByGivenIdPlain };
  const Registration cases[] = {ByNewId, ByNewIdPlain, ByGivenId, ByGivenIdPlain};
  for (Registration how : cases) {
    SCOPED_TRACE(how);
    ObjectManagerProbe object;
    HandleObject* view = object.GetHandleView();
    ASSERT_NE(static_cast<void*>(view), static_cast<void*>(&object));
    uint32_t id = 0x7100 + how;
    switch (how) {
      case ByNewId: id = manager.GetObjectID(&object, true); break;
      case ByNewIdPlain: id = manager.GetObjectID(static_cast<void*>(&object), true); break;
      case ByGivenId: ASSERT_TRUE(manager.RegisterObject(&object, id)); break;
      case ByGivenIdPlain: ASSERT_TRUE(manager.RegisterObject(static_cast<void*>(&object), id)); break;
    }
    ASSERT_NE(id, 0u);
    const uint32_t count = manager.GetCount();

    Handle byObject;
    byObject.FromObject(view);
    EXPECT_EQ(byObject.GetId(), id);
    EXPECT_EQ(ObjectRef::FromObject(view), id);
    Handle byId;
    byId.FromId(id);
    EXPECT_EQ(byId.GetRecord(), byObject.GetRecord());
    EXPECT_EQ(byId.Get(), view);
    EXPECT_EQ(manager.GetHandleHooks()->FindObject(id), view);
    EXPECT_EQ(object.GetObjectID(), id);
    EXPECT_EQ(manager.FindObject(id), &object);
    EXPECT_EQ(manager.GetCount(), count);  // no second entry for the handle part

    byObject.Reset();
    byId.Reset();
    object.Finalize();
    EXPECT_EQ(manager.FindObjectID(&object), 0u);
    EXPECT_EQ(manager.GetHandleHooks()->FindObject(id), nullptr);
  }
}

// An owning reference made from the handle part of an object registered by its plain address
// takes that object's id; when the last owner goes, the object and its one entry go.
TEST_F(ObjectManagerTest, StreamReadObjectsRegisterThroughTheHandleHooksWithoutTakingIds) {
  ObjectManagerProbe* first = Tolm::New<ObjectManagerProbe>(nullptr);
  ObjectManagerProbe* second = Tolm::New<ObjectManagerProbe>(nullptr);
  HandleObjectHooks* hooks = HandleManager::Instance().GetObjectHooks();
  ASSERT_EQ(hooks, manager.GetHandleHooks());
  EXPECT_TRUE(hooks->RegisterReadObject(first, 95));
  EXPECT_FALSE(hooks->RegisterReadObject(second, 95));
  EXPECT_FALSE(hooks->RegisterReadObject(nullptr, 96));
  EXPECT_EQ(hooks->FindObject(95), static_cast<HandleObject*>(first));
  EXPECT_EQ(manager.FindObjectID(second), 0u);
  manager.UnregisterObject(first);
  Tolm::Delete(first);
  Tolm::Delete(second);
}

TEST_F(ObjectManagerTest, OwningReferenceOfAPlainlyRegisteredManagedObjectKeepsItsId) {
  auto* object = Tolm::New<ObjectManagerProbe>(nullptr);
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(manager.RegisterObject(static_cast<void*>(object), 0x7200));
  const uint32_t count = manager.GetCount();
  {
    SharedPtr owner;
    owner.FromObject(object->GetHandleView());
    EXPECT_EQ(owner.GetId(), 0x7200u);
    EXPECT_EQ(owner.Get(), object->GetHandleView());
    EXPECT_EQ(manager.GetCount(), count);
  }
  HandleManager::Instance().ProcessDestructionQueue();
  EXPECT_EQ(manager.FindObject(0x7200), nullptr);
  EXPECT_EQ(manager.GetCount(), count - 1);
}

TEST(ThreadedObjectManagerTest, ConcurrentIdAssignmentGivesDistinctIds) {
  ObjectManager manager;
  constexpr int kThreads = 4, kPerThread = 500;
  std::vector<uint64_t> objects(kThreads * kPerThread);
  std::vector<uint32_t> ids(objects.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
        ids[i] = manager.GetObjectID(&objects[i], true);
        if (manager.FindObject(ids[i]) != &objects[i]) ids[i] = 0;
      }
    });
  for (std::thread& t : threads) t.join();
  std::vector<uint32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NE(sorted.front(), 0u);
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(manager.GetCount(), objects.size());
}

struct RecordingManager {
  std::vector<std::pair<int, int>> calls;
  std::vector<bool> replace;
  void RegisterObject(int a, int b, bool r) {
    calls.emplace_back(a, b);
    replace.push_back(r);
  }
};

TEST(RegisterObjectNoReplaceTest, ForwardsInOrderWithoutReplace) {
  RecordingManager manager;
  RegisterObjectNoReplace(manager, 7, 9);
  ASSERT_EQ(manager.calls.size(), 1u);
  EXPECT_EQ(manager.calls[0], std::make_pair(7, 9));
  EXPECT_FALSE(manager.replace[0]);
}

}  // namespace
