#include "engine/serialization/values/GenericObject.h"

#include <gtest/gtest.h>

#include "engine/managed/properties/PropertyRecordOps.h"

#include <cstring>
#include <vector>

#include "engine/managed/ObjectManager.h"
#include "engine/managed/ArrowPingEvent.h"
#include "engine/managed/CloneScope.h"
#include "engine/data/access/DataAccessHooks.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/serialization/UnexpectedProperties.h"
#include "engine/reflection/ClassManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "engine/managed/ObjectFactory.h"

namespace {

// Records every request that reaches the chain, then passes it on.
class RecordingLink final : public Tolm::MemoryInterface {
 public:
  struct Call {
    uint32_t kind;
    size_t size;
    void* block;
  };
  RecordingLink() { Tolm::GetMemoryInterfaceChain()->Attach(this); }
  ~RecordingLink() override { Tolm::GetMemoryInterfaceChain()->Detach(this); }
  void* Alloc(uint32_t kind, size_t size, Tolm::Allocator* a, uintptr_t p0, uintptr_t p1, uintptr_t p2, uint16_t line,
              const char* file) override {
    void* block = MemoryInterface::Alloc(kind, size, a, p0, p1, p2, line, file);
    calls.push_back({kind, size, block});
    return block;
  }
  void Free(uint32_t kind, void* block, Tolm::Allocator* a, uint16_t line, const char* file) override {
    calls.push_back({kind, 0, block});
    MemoryInterface::Free(kind, block, a, line, file);
  }
  std::vector<Call> calls;
};

struct Registration {
  void* memory;
  uint32_t id;
  uint8_t typeByteAtRegistration;
};
std::vector<Registration> g_registrations;
void RecordRegistration(void* memory, uint32_t id, uint32_t) {
  uint8_t byte = 0;
  const uint32_t offset = LayoutWord::GetOffset(GenericObject::GetStaticDescriptor()->properties[4].layout);
  if (memory) std::memcpy(&byte, static_cast<uint8_t*>(memory) + offset, 1);
  g_registrations.push_back({memory, id, byte});
}

class GenericObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_registrations.clear();
    previous = SetRegisterObjectHook(&RecordRegistration);
  }
  void TearDown() override { SetRegisterObjectHook(previous); }
  // Creation registers with the published object manager; the hook sees the data-access members.
  ObjectManager manager;
  RegisterObjectHook previous = nullptr;
};

TEST_F(GenericObjectTest, ArrayFormKeepsItsCountInFrontAndReleasesTheBlock) {
  RecordingLink link;
  void* first = ObjectAlloc::NewArray8(3, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(link.calls.size(), 1u);
  EXPECT_EQ(link.calls[0].kind, Tolm::kAllocNewArray);
  EXPECT_EQ(link.calls[0].size, 28u);
  EXPECT_EQ(static_cast<uint8_t*>(first), static_cast<uint8_t*>(link.calls[0].block) + 4);
  EXPECT_EQ(ObjectAlloc::ArrayCount(first), 3u);
  ObjectAlloc::DeleteArray(first);
  ASSERT_EQ(link.calls.size(), 2u);
  EXPECT_EQ(link.calls[1].kind, Tolm::kFreeDeleteArray);
  EXPECT_EQ(link.calls[1].block, link.calls[0].block);
  ObjectAlloc::DeleteArray(nullptr);
  ObjectAlloc::Delete(nullptr, nullptr);
  EXPECT_EQ(link.calls.size(), 2u);

  void* object = ObjectAlloc::New24(ObjectAlloc::SelectAllocator24());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(link.calls.back().kind, Tolm::kAllocNew);
  EXPECT_EQ(link.calls.back().size, 24u);
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, object, nullptr);
}

TEST_F(GenericObjectTest, ConstructRegistersAndStartsWithTheDocumentedValues) {
  ASSERT_EQ(ObjectManager::GetInstance(), &manager);
  alignas(GenericObject) unsigned char memory[sizeof(GenericObject)];
  std::memset(memory, 0xFF, sizeof(memory));
  GenericObject* object = GenericObject::Construct(77, memory);
  ASSERT_EQ(object, reinterpret_cast<GenericObject*>(memory));
  EXPECT_EQ(manager.FindObject(77), object);
  EXPECT_EQ(manager.GetCount(), 1u);
  EXPECT_EQ(object->GetType(), 0u);
  EXPECT_EQ(object->GetPtrStatus(), 2u);
  EXPECT_EQ(object->m_typeBits & 0xC0u, 0xC0u);  // bits 6-7 kept
  EXPECT_EQ(object->GetObjectId(), 0u);
  EXPECT_EQ(object->GetFatherId(), 0u);
  EXPECT_EQ(object->m_value, 0u);
  EXPECT_FALSE(object->HasDynamicProperties());
  // The header's offset leads from the member back to the object that holds it.
  EXPECT_EQ(object->m_dynamic.header & 0x40000000u, 0x40000000u);
  const uint32_t ownerOffset = object->m_dynamic.header & DynamicProperties::kOwnerOffsetMask;
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&object->m_dynamic) - ownerOffset, memory);
  EXPECT_EQ(object->GetCountedArray(), nullptr);
  EXPECT_EQ(object->GetClassID(), 0xFF7BB1A1u);
  manager.UnregisterObject(object);
  object->~GenericObject();

  GenericObject* none = GenericObject::Construct(0, memory);
  EXPECT_EQ(manager.GetCount(), 0u);
  none->~GenericObject();
  // Null memory is no object: nothing is registered under its id.
  EXPECT_EQ(GenericObject::Construct(5, nullptr), nullptr);
  EXPECT_EQ(manager.GetCount(), 0u);
  EXPECT_EQ(manager.FindObjectID(nullptr), 0u);
  EXPECT_TRUE(g_registrations.empty());
}

TEST_F(GenericObjectTest, CreateAndDestroyThroughTheDescriptor) {
  RecordingLink link;
  const ClassDescriptor* d = GenericObject::GetStaticDescriptor();
  Tolm::GetMemoryInterface()->PushTag("test");  // the create function closes the caller's tag
  auto* object = static_cast<GenericObject*>(d->create(0, nullptr));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(link.calls[0].kind, Tolm::kAllocNew);
  object->SetCountedArray(ObjectAlloc::NewArray8(2, nullptr));
  void* arrayBlock = link.calls.back().block;
  ObjectAlloc::Delete(object, nullptr);
  // The destructor released the counted array in the array form, then the object went.
  ASSERT_GE(link.calls.size(), 4u);
  EXPECT_EQ(link.calls[2].kind, Tolm::kFreeDeleteArray);
  EXPECT_EQ(link.calls[2].block, arrayBlock);
  EXPECT_EQ(link.calls[3].kind, Tolm::kFreeDelete);
  EXPECT_EQ(GenericObject::DestroyFunction(), d->destroy);
}

TEST_F(GenericObjectTest, ArrowPingEventCreatesAndClones) {
  ASSERT_TRUE(CloneScope::Begin());
  const ClassDescriptor* d = ArrowPingEvent::GetStaticDescriptor();
  Tolm::GetMemoryInterface()->PushTag("test");  // the create function closes the caller's tag
  auto* ping = static_cast<Object*>(d->create(12, nullptr));
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(manager.FindObject(12), ping);
  EXPECT_EQ(ping->GetClassID(), 0x87AE65F9u);
  EXPECT_EQ(ping->GetClassInfo(), d);
  Object* copy = ping->Clone(nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(CloneScope::GetPairCount(), 1u);
  EXPECT_EQ(CloneScope::FindCopy(ping), copy);
  CloneScope::End();
  EXPECT_EQ(copy->GetClassID(), ArrowPingEvent::kClassId);
  ObjectAlloc::Delete(copy, nullptr);
  manager.UnregisterObject(ping);
  ObjectAlloc::Delete(ping, nullptr);
}

struct PlainRecord {
  uint32_t words[4] = {1, 2, 3, 4};
};

TEST_F(GenericObjectTest, DataAccessHelpers) {
  OwnedPointer<PlainRecord> owned;
  owned.Reset(static_cast<PlainRecord*>(ObjectFactory::Create<PlainRecord>(0, nullptr)));
  EXPECT_FALSE(owned.IsNull());
  owned.Reset(nullptr);
  EXPECT_TRUE(owned.IsNull());

  const Float3 lo = Min3({1, 5, 3}, {2, 4, 3}), hi = Max3({1, 5, 3}, {2, 4, 3});
  EXPECT_EQ(lo.x, 1);
  EXPECT_EQ(lo.y, 4);
  EXPECT_EQ(lo.z, 3);
  EXPECT_EQ(hi.x, 2);
  EXPECT_EQ(hi.y, 5);
  EXPECT_TRUE(SquaresOverlap(0, 0, 2, 2, 1));
  EXPECT_FALSE(SquaresOverlap(0, 0, 2.5f, 0, 1));
}

}  // namespace

namespace {

TEST_F(GenericObjectTest, IsAManagedObjectAndFindsIndicesInACopiedTable) {
  EXPECT_EQ(GenericObject::GetStaticDescriptor()->parentId, ManagedObject::kClassId);
  GenericObject object;
  EXPECT_EQ(object.FindPropertyIndex(0x1234u), 0u);  // no table
  const GenericObject::PropertyIndex pairs[] = {{0x1234u, 7}, {0x5678u, 9}, {0x1234u, 11}};
  ASSERT_TRUE(object.SetPropertyIndexTable(pairs, 3));
  EXPECT_EQ(object.FindPropertyIndex(0x1234u), 7u);  // the first pair of the id
  EXPECT_EQ(object.FindPropertyIndex(0x5678u), 9u);
  EXPECT_EQ(object.FindPropertyIndex(0x9999u), 0u);
  EXPECT_EQ(object.GetPropertyIndexTable()[3].propertyId, 0u);  // terminated
  EXPECT_NE(object.GetPropertyIndexTable(), pairs);
  // Replacing frees the old table (ASan sees a leak otherwise); an empty table finds nothing.
  ASSERT_TRUE(object.SetPropertyIndexTable(nullptr, 0));
  EXPECT_EQ(object.FindPropertyIndex(0x1234u), 0u);
  EXPECT_FALSE(object.SetPropertyIndexTable(nullptr, 2));
}

TEST_F(GenericObjectTest, CloneCopiesIdsAndFieldsButNotTheTable) {
  GenericObject source;
  source.m_value = 0xABCDu;
  source.m_objectId = 12;
  source.m_fatherId = 13;
  source.m_typeBits = static_cast<uint8_t>(0xC0u | (4u << 3) | 3u);
  const GenericObject::PropertyIndex pairs[] = {{0x1u, 5}};
  ASSERT_TRUE(source.SetPropertyIndexTable(pairs, 1));

  GenericObject target;
  target.m_typeBits = 0x40u;
  ASSERT_EQ(source.Clone(&target), &target);
  EXPECT_EQ(target.m_value, 0xABCDu);
  EXPECT_EQ(target.GetObjectId(), 12u);
  EXPECT_EQ(target.GetFatherId(), 13u);
  EXPECT_EQ(target.GetType(), 3u);
  EXPECT_EQ(target.GetPtrStatus(), 4u);
  EXPECT_EQ(target.m_typeBits & 0xC0u, 0x40u);  // the target's own high bits stay
  EXPECT_EQ(target.GetPropertyIndexTable(), nullptr);

  Object* fresh = source.Clone(nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(static_cast<GenericObject*>(fresh)->GetObjectId(), 12u);
  GenericObject::Destroy(static_cast<GenericObject*>(fresh));
  // A target of another class is refused.
  ManagedObject other;
  EXPECT_EQ(source.Clone(&other), nullptr);
}

}  // namespace

namespace {

// Finalizing a generic object finalizes its dynamic values first (a held object is finalized, a
// shared reference released), then the object itself, once.
TEST(GenericObjectFinalizeTest, FinalizeReachesTheDynamicValuesFirst) {
  ClassManager classes;
  ObjectManager objects;
  for (ClassDescriptor* d :
       {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(), GenericObject::GetStaticDescriptor()})
    classes.RegisterClass(d);
  classes.Validate();
  auto* object = static_cast<GenericObject*>(GenericObject::Create(0, nullptr));
  ASSERT_NE(object, nullptr);
  DynamicProperties member = LoadDynamicProperties(*object);
  const uint64_t held = uint64_t{TypeCode::Kind(ValueKind::Object)} << 32;
  const uint64_t reference = uint64_t{TypeCode::Kind(ValueKind::Reference)} << 32;
  ASSERT_NE(DynamicProperties::AddToSlot(member, 1, 0, held), nullptr);
  ASSERT_NE(DynamicProperties::AddToSlot(member, 2, 0, reference), nullptr);
  ManagedObject* inner = ManagedObject::Create(0, nullptr);
  ASSERT_NE(inner, nullptr);
  *static_cast<ManagedObject**>(member.GetValueAddress(1)) = inner;
  static_cast<SharedPtr*>(member.GetValueAddress(2))->FromId(0x4321);
  StoreDynamicProperties(*object, member);
  // The tables reach a held value through the object: the held object itself, not its slot.
  const PropertyRecord* heldRecord = member.Find(1);
  ASSERT_NE(heldRecord, nullptr);
  EXPECT_EQ(PropertyRecordOps::GetReferencedObject(*heldRecord, object), static_cast<void*>(static_cast<Object*>(inner)));
  EXPECT_FALSE(inner->IsFinalized());
  object->Finalize();
  EXPECT_TRUE(inner->IsFinalized());
  EXPECT_TRUE(object->IsFinalized());
  EXPECT_EQ(static_cast<SharedPtr*>(member.GetValueAddress(2))->GetId(), 0u);
  object->Finalize();  // once only
  GenericObject::Destroy(object);
}

}  // namespace
