#include "engine/managed/ManagedObject.h"

#include <gtest/gtest.h>

#include <new>

#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"

namespace {

// Derives without a Clone of its own: it cannot be copied.
struct ManagedWithoutClone : ManagedObject {
  uint32_t payload = 9;
};

class ManagedObjectTest : public ::testing::Test {
 protected:
  ObjectManager manager;
};

TEST_F(ManagedObjectTest, NewObjectHasNoIdentityAndFinalizeRunsOnce) {
  ManagedObject* object = ManagedObject::Create(0, nullptr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetClassID(), 0xBB96607Du);
  EXPECT_EQ(object->GetObjectID(), 0u);
  EXPECT_FALSE(object->IsFinalized());
  EXPECT_EQ(object->GetInstanceCache(), nullptr);

  ASSERT_TRUE(manager.RegisterObject(object, 0x321));
  EXPECT_EQ(object->GetObjectID(), 0x321u);
  object->Finalize();
  EXPECT_TRUE(object->IsFinalized());
  EXPECT_EQ(manager.FindObject(0x321), nullptr);
  EXPECT_EQ(object->GetObjectID(), 0u);
  // A second finalize touches nothing, even when the id was taken again meanwhile.
  int other = 0;
  ASSERT_TRUE(manager.RegisterObject(&other, 0x321));
  object->Finalize();
  EXPECT_EQ(manager.FindObject(0x321), &other);
  // Linking a handle index after finalizing keeps the finalized bit.
  HandleRecord::LinkObject(3, object);
  EXPECT_TRUE(object->IsFinalized());
  HandleRecord::LinkObject(kNoHandleRecord, object);
  EXPECT_TRUE(object->IsFinalized());
  EXPECT_EQ(object->m_handleLink.load() & kHandleLinkIndexMask, 0u);
  DestroyManagedObject(object);
}

TEST_F(ManagedObjectTest, CloneMakesAnUnidentifiedCopyAndRecordsThePair) {
  ManagedObject* object = ManagedObject::Create(0x77, nullptr);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->GetObjectID(), 0x77u);

  CloneScope::Begin(CloneScope::kDropOutsideReferences);
  EXPECT_EQ(CloneScope::GetMode(), CloneScope::kDropOutsideReferences);
  auto* copy = static_cast<ManagedObject*>(object->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, object);
  EXPECT_EQ(copy->GetObjectID(), 0u);
  EXPECT_FALSE(copy->IsFinalized());
  EXPECT_EQ(CloneScope::FindCopy(object), copy);

  // A derived class that cannot be copied gives null, and the null copy is recorded.
  ManagedWithoutClone derived;
  EXPECT_EQ(derived.Clone(nullptr), nullptr);
  EXPECT_EQ(CloneScope::GetPairCount(), 2u);
  EXPECT_EQ(CloneScope::FindCopy(&derived), nullptr);

  // Given memory: the base constructs nothing there, it only records.
  ManagedWithoutClone source, target;
  target.payload = 41;
  EXPECT_EQ(source.Clone(&target), &target);
  EXPECT_EQ(target.payload, 41u);
  EXPECT_EQ(CloneScope::FindCopy(&source), &target);
  CloneScope::End();
  EXPECT_FALSE(CloneScope::IsActive());
  EXPECT_EQ(CloneScope::GetMode(), CloneScope::kKeepOutsideReferences);

  DestroyManagedObject(copy);
  DestroyManagedObject(object);
}

TEST_F(ManagedObjectTest, CloneObjectOpensItsOwnScope) {
  EXPECT_EQ(ObjectFactory::CloneObject<ManagedObject>(nullptr, 0), nullptr);
  EXPECT_FALSE(CloneScope::IsActive());
  ManagedObject* object = ManagedObject::Create(0, nullptr);
  ASSERT_NE(object, nullptr);
  ManagedObject* copy = ObjectFactory::CloneObject(static_cast<const ManagedObject*>(object), 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(CloneScope::IsActive());
  EXPECT_EQ(CloneScope::GetPairCount(), 0u);
  DestroyManagedObject(copy);
  DestroyManagedObject(object);
}

TEST_F(ManagedObjectTest, MakeObjectHandleGivesTheObjectAnIdAndAnOwningRecord) {
  ManagedObject* object = ManagedObject::Create(0, nullptr);
  ASSERT_NE(object, nullptr);
  HandleRecord* record = ObjectFactory::MakeObjectHandle(object);
  ASSERT_NE(record, HandleManager::GetNullRecord());
  const uint32_t id = object->GetObjectID();
  EXPECT_TRUE(ObjectManager::IsRunTimeID(id)) << std::hex << id;
  EXPECT_EQ(record->id, id);
  EXPECT_EQ(record->object.load(), static_cast<HandleObject*>(object));
  EXPECT_EQ(HandleRecord::OwnerCount(record), 1u);
  {
    SharedPtr owner(record);  // takes its own count; the one MakeObjectHandle gave goes here
    HandleCount::DropOwner(record);
  }
  HandleManager::Instance().ProcessDestructionQueue();
  EXPECT_EQ(manager.FindObject(id), nullptr);

  HandleRecord* none = ObjectFactory::MakeObjectHandle(nullptr);
  EXPECT_EQ(none, HandleManager::GetNullRecord());
  HandleCount::DropOwner(none);
}

TEST(ValueArrayTest, EmptyArraysAndNullDeletes) {
  uint32_t* empty = ObjectFactory::NewValueArray<uint32_t>(0, nullptr);
  ObjectFactory::DeleteValueArray(empty);
  ObjectFactory::DeleteValueArray(nullptr);
  auto* values = ObjectFactory::NewValueArray<uint64_t>(5, nullptr);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(values) % alignof(uint64_t), 0u);
  for (int i = 0; i < 5; ++i) values[i] = i;
  ObjectFactory::DeleteValueArray(values);
  EXPECT_EQ(ObjectFactory::NewValueArray<uint64_t>(SIZE_MAX / 4, nullptr), nullptr);
}

TEST(ObjectKindTest, KindOfClassFollowsTheNumberedTree) {
  ClassDescriptor* object = Object::GetStaticDescriptor();
  ClassDescriptor* managed = ManagedObject::GetStaticDescriptor();
  ClassDescriptor sibling{};
  struct Saved {
    ClassDescriptor* d;
    uint16_t entry, exit;
  } saved[] = {{object, object->treeEntry, object->treeExit}, {managed, managed->treeEntry, managed->treeExit}};
  object->treeEntry = 0, object->treeExit = 10;
  managed->treeEntry = 1, managed->treeExit = 4;
  sibling.treeEntry = 5, sibling.treeExit = 6;
  ManagedObject instance;
  EXPECT_TRUE(instance.IsKindOfClass(managed));
  EXPECT_TRUE(instance.IsKindOfClass(object));
  EXPECT_FALSE(instance.IsKindOfClass(&sibling));
  EXPECT_FALSE(instance.IsKindOfClass(nullptr));
  ClassDescriptor unnumbered{};
  EXPECT_FALSE(instance.IsKindOfClass(&unnumbered));
  for (const Saved& s : saved) s.d->treeEntry = s.entry, s.d->treeExit = s.exit;
}

}  // namespace
