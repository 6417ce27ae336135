#include "engine/reflection/ClassDescriptor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/threads/Sync.h"
#include "engine/managed/ClassRegistration.h"

struct DescriptorTestRecord {
  GLS_STRUCT(DescriptorTestRecord)
  uint32_t head = 0;
  uint32_t member = 0;
};

namespace {
void SerializeDescriptorTestRecordValue(Serializer&, void*) {}
void SerializeDescriptorTestRecordStructure(Serializer&, void*) {}
}  // namespace

GLS_REGISTER_STRUCT(DescriptorTestRecord, .flags = 0x40, .memberOffset = offsetof(DescriptorTestRecord, member),
                    .version = 3, .valueSerialize = &SerializeDescriptorTestRecordValue,
                    .structureSerialize = &SerializeDescriptorTestRecordStructure)

// A class created through its descriptor's default create function; its constructor runs a probe.
class DescriptorTestCreated : public ManagedObject {
  GLS_CLASS(DescriptorTestCreated)
  DescriptorTestCreated() {
    if (s_probe) s_probe(this);
  }
  static inline void (*s_probe)(DescriptorTestCreated*) = nullptr;
  uint32_t built = 1;
};

GLS_REGISTER_CLASS(DescriptorTestCreated, ManagedObject)

namespace {

// A link at the head of the memory chain: counts tag pops and can refuse object blocks.
class DescriptorTestSpy final : public Tolm::MemoryInterface {
 public:
  DescriptorTestSpy() { Tolm::GetMemoryInterfaceChain()->Attach(this); }
  ~DescriptorTestSpy() override { Tolm::GetMemoryInterfaceChain()->Detach(this); }
  void* Alloc(uint32_t kind, size_t size, Tolm::Allocator* allocator, uintptr_t p0, uintptr_t p1, uintptr_t p2,
              uint16_t line, const char* file) override {
    if (kind == Tolm::kAllocNew && failObjects) return nullptr;
    return MemoryInterface::Alloc(kind, size, allocator, p0, p1, p2, line, file);
  }
  void* AllocAligned(uint32_t kind, size_t size, size_t alignment, Tolm::Allocator* allocator, uintptr_t p0,
                     uintptr_t p1, uintptr_t p2, uint16_t line, const char* file) override {
    if (kind == Tolm::kAllocNew && failObjects) return nullptr;
    return MemoryInterface::AllocAligned(kind, size, alignment, allocator, p0, p1, p2, line, file);
  }
  void PopTag() override {
    ++pops;
    MemoryInterface::PopTag();
  }
  int pops = 0;
  bool failObjects = false;
};

// Registrations that still reach the descriptors' registration hook.
std::vector<void*> g_hookedMemory;
void RecordHooked(void* memory, uint32_t, uint32_t) { g_hookedMemory.push_back(memory); }

class ClassDescriptorCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hookedMemory.clear();
    previous = SetRegisterObjectHook(&RecordHooked);
  }
  void TearDown() override {
    SetRegisterObjectHook(previous);
    DescriptorTestCreated::s_probe = nullptr;
  }
  ObjectManager manager;
  RegisterObjectHook previous = nullptr;
  const ClassDescriptor* d = DescriptorTestCreated::GetStaticDescriptor();
};

TEST_F(ClassDescriptorCreateTest, FailedAllocationRegistersNothingAndClosesTheTagOnce) {
  ASSERT_EQ(ObjectManager::GetInstance(), &manager);
  DescriptorTestSpy spy;
  spy.failObjects = true;
  spy.PushTag("create");
  EXPECT_EQ(d->create(0x6100, nullptr), nullptr);
  EXPECT_EQ(spy.pops, 1);
  EXPECT_TRUE(g_hookedMemory.empty());  // no registration of null memory reached anyone
  EXPECT_EQ(manager.GetCount(), 0u);

  // The id is still free for the next object, which is found once built.
  spy.failObjects = false;
  spy.PushTag("create");
  auto* object = static_cast<DescriptorTestCreated*>(d->create(0x6100, nullptr));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(spy.pops, 2);
  EXPECT_EQ(manager.FindObject(0x6100), object);
  EXPECT_EQ(object->GetObjectID(), 0x6100u);
  DestroyManagedObject(object);
}

// In given memory: the id is the object's from its constructor on, but nothing finds the object
// until it is built; no tag is closed.
TEST_F(ClassDescriptorCreateTest, InPlaceCreationPublishesOnlyTheBuiltObject) {
  struct Seen {
    uint32_t id = 0;
    void* found = reinterpret_cast<void*>(1);
    HandleObject* view = reinterpret_cast<HandleObject*>(1);
  };
  static Seen seen;
  seen = Seen{};
  DescriptorTestCreated::s_probe = [](DescriptorTestCreated* self) {
    ObjectManager* m = ObjectManager::GetInstance();
    seen.id = m->FindObjectID(self);
    seen.found = m->FindObject(0x6200);
    seen.view = m->GetHandleHooks()->FindObject(0x6200);
  };
  DescriptorTestSpy spy;
  void* memory = Tolm::MemoryDetail::AllocTyped(Tolm::kAllocNew, d->size, d->alignment, nullptr);
  ASSERT_NE(memory, nullptr);
  auto* object = static_cast<DescriptorTestCreated*>(d->create(0x6200, memory));
  ASSERT_EQ(object, memory);
  EXPECT_EQ(seen.id, 0x6200u);
  EXPECT_EQ(seen.found, nullptr);
  EXPECT_EQ(seen.view, nullptr);
  EXPECT_EQ(manager.FindObject(0x6200), object);
  EXPECT_EQ(manager.GetHandleHooks()->FindObject(0x6200), object->GetHandleView());
  EXPECT_EQ(spy.pops, 0);
  DestroyManagedObject(object);
}

// A look-up from another thread while the constructor runs finds nothing.
Tolm::Event* g_inConstructor = nullptr;
Tolm::Event* g_lookedUp = nullptr;

TEST(ThreadedClassDescriptorTest, ConcurrentLookupDuringConstructionFindsNothing) {
  ObjectManager manager;
  ASSERT_EQ(ObjectManager::GetInstance(), &manager);
  Tolm::Event inConstructor(false, false), lookedUp(false, false);
  g_inConstructor = &inConstructor;
  g_lookedUp = &lookedUp;
  DescriptorTestCreated::s_probe = [](DescriptorTestCreated*) {
    g_inConstructor->Set();
    g_lookedUp->Wait();
  };
  void* foundDuring = reinterpret_cast<void*>(1);
  HandleObject* viewDuring = reinterpret_cast<HandleObject*>(1);
  std::thread reader([&] {
    inConstructor.Wait();
    foundDuring = manager.FindObject(0x6300);
    viewDuring = manager.GetHandleHooks()->FindObject(0x6300);
    lookedUp.Set();
  });
  Tolm::GetMemoryInterface()->PushTag("create");
  const ClassDescriptor* d = DescriptorTestCreated::GetStaticDescriptor();
  auto* object = static_cast<DescriptorTestCreated*>(d->create(0x6300, nullptr));
  reader.join();
  DescriptorTestCreated::s_probe = nullptr;
  EXPECT_EQ(foundDuring, nullptr);
  EXPECT_EQ(viewDuring, nullptr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(manager.FindObject(0x6300), object);
  EXPECT_EQ(object->built, 1u);
  DestroyManagedObject(object);
  inConstructor.Close();
  lookedUp.Close();
  g_inConstructor = g_lookedUp = nullptr;
}

// A plain structure keeps every field its registration names, as a class does.
TEST(ClassDescriptorTest, PlainStructureKeepsEveryRegisteredField) {
  const ClassDescriptor* d = DescriptorTestRecord::GetStaticDescriptor();
  EXPECT_EQ(d->parentId, ClassId::PlainStructure);
  EXPECT_EQ(d->flags, 0x40u);
  EXPECT_EQ(d->memberOffset, offsetof(DescriptorTestRecord, member));
  EXPECT_EQ(d->version, 3u);
  EXPECT_EQ(d->valueSerialize, &SerializeDescriptorTestRecordValue);
  EXPECT_EQ(d->structureSerialize, &SerializeDescriptorTestRecordStructure);
  EXPECT_EQ(d->size, sizeof(DescriptorTestRecord));
  EXPECT_NE(d->create, nullptr);
  EXPECT_NE(d->copy, nullptr);
}

}  // namespace
