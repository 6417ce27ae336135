#include "engine/managed/ObjectFactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/reflection/ClassDescriptor.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/handles/Handle.h"

namespace {

// A link at the head of the memory chain that records object allocations, releases and tag
// pops, and can refuse object allocations.
class SpyInterface final : public Tolm::MemoryInterface {
 public:
  struct Call {
    uint32_t kind;
    size_t size;
    size_t alignment;
    Tolm::Allocator* allocator;
    void* block;
  };

  SpyInterface() { Tolm::GetMemoryInterfaceChain()->Attach(this); }
  ~SpyInterface() override { Tolm::GetMemoryInterfaceChain()->Detach(this); }

  void* Alloc(uint32_t kind, size_t size, Tolm::Allocator* allocator, uintptr_t p0, uintptr_t p1, uintptr_t p2,
              uint16_t line, const char* file) override {
    if (kind == Tolm::kAllocNew && failObjects) return nullptr;
    void* block = MemoryInterface::Alloc(kind, size, allocator, p0, p1, p2, line, file);
    if (kind == Tolm::kAllocNew) allocs.push_back({kind, size, 0, allocator, block});
    return block;
  }
  void* AllocAligned(uint32_t kind, size_t size, size_t alignment, Tolm::Allocator* allocator, uintptr_t p0,
                     uintptr_t p1, uintptr_t p2, uint16_t line, const char* file) override {
    if (kind == Tolm::kAllocNew && failObjects) return nullptr;
    void* block = MemoryInterface::AllocAligned(kind, size, alignment, allocator, p0, p1, p2, line, file);
    if (kind == Tolm::kAllocNew) allocs.push_back({kind, size, alignment, allocator, block});
    return block;
  }
  void Free(uint32_t kind, void* block, Tolm::Allocator* allocator, uint16_t line, const char* file) override {
    if (kind == Tolm::kFreeDelete || kind == Tolm::kFreeRaw) frees.push_back({kind, 0, 0, allocator, block});
    MemoryInterface::Free(kind, block, allocator, line, file);
  }
  void PopTag() override {
    ++pops;
    MemoryInterface::PopTag();
  }

  size_t FreesOf(const void* block, uint32_t kind) const {
    size_t n = 0;
    for (const Call& c : frees) n += c.block == block && c.kind == kind;
    return n;
  }

  std::vector<Call> allocs;
  std::vector<Call> frees;
  int pops = 0;
  bool failObjects = false;
};

// What a constructor saw of the registry while it ran.
struct Observation {
  int constructed = 0;
  int destroyed = 0;
  uint32_t idSeenInConstructor = 0;
  void* foundInConstructor = reinterpret_cast<void*>(1);
};
Observation g_seen;

struct alignas(8) Glue40 {
  Glue40() {
    ++g_seen.constructed;
    ObjectManager* m = ObjectManager::GetInstance();
    g_seen.idSeenInConstructor = m->FindObjectID(this);
    g_seen.foundInConstructor = m->FindObject(g_seen.idSeenInConstructor);
    magic = 0x600D;
  }
  ~Glue40() { ++g_seen.destroyed; }
  uint64_t magic;
  uint64_t rest[4];
};
static_assert(sizeof(Glue40) == 40 && alignof(Glue40) == 8);

// Plain data without a constructor.
struct GluePlain {
  uint32_t words[3];
};

struct GlueThrows {
  GlueThrows() { throw std::runtime_error("refused"); }
  uint64_t word = 0;
};

class GlueBase {
 public:
  virtual ~GlueBase() { ++g_seen.destroyed; }
  uint64_t base = 1;
};

// A reflected object reachable through handles; its handle part is not at the block's start.
class GlueManaged : public Object, public HandleObject {
 public:
  GlueManaged() { ++g_seen.constructed; }
  ~GlueManaged() override { ++g_seen.destroyed; }
  uint32_t value = 5;
};

struct BufferRecord {
  uint32_t size = 0;
  float* buffer = nullptr;
};

class GlueInterface {
 public:
  virtual ~GlueInterface() = default;
  virtual int Answer() = 0;
};
class GlueService : public GlueBase, public GlueInterface {
 public:
  int Answer() override { return 42; }
};

class ObjectFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = Observation{}; }

  ObjectManager manager;
};

TEST_F(ObjectFactoryTest, InPlaceWithoutIdBuildsOnlyAndEndsNoTag) {
  SpyInterface spy;
  alignas(8) unsigned char storage[sizeof(Glue40)];
  void* object = ObjectFactory::Create<Glue40>(0, storage);
  EXPECT_EQ(object, storage);
  EXPECT_EQ(g_seen.constructed, 1);
  EXPECT_EQ(static_cast<Glue40*>(object)->magic, 0x600Du);
  EXPECT_TRUE(spy.allocs.empty());
  EXPECT_EQ(spy.pops, 0);
  EXPECT_EQ(manager.GetCount(), 0u);
  static_cast<Glue40*>(object)->~Glue40();
}

TEST_F(ObjectFactoryTest, AllocatingCreateRegistersBeforeConstructionAndPublishesAfter) {
  SpyInterface spy;
  auto* object = static_cast<Glue40*>(ObjectFactory::Create<Glue40>(0x1234, nullptr));
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(spy.allocs.size(), 1u);
  EXPECT_EQ(spy.allocs[0].kind, Tolm::kAllocNew);
  EXPECT_EQ(spy.allocs[0].size, 40u);
  // The selection may name no allocator; the memory interface then serves the main heap.
  Tolm::Allocator* chosen = FreeMemory::SelectAllocator(40, 8, FreeMemory::DefaultPool);
  EXPECT_EQ(spy.allocs[0].allocator, chosen ? chosen : Tolm::GetMainHeap());
  EXPECT_EQ(spy.allocs[0].block, object);
  EXPECT_EQ(spy.pops, 1);
  // The constructor already had its id, but nobody could look the object up yet.
  EXPECT_EQ(g_seen.idSeenInConstructor, 0x1234u);
  EXPECT_EQ(g_seen.foundInConstructor, nullptr);
  EXPECT_EQ(manager.FindObject(0x1234), object);

  Tolm::Allocator* owner = Tolm::FindBlockOwner(object);
  manager.UnregisterObject(object);
  ObjectFactory::Delete(object);
  EXPECT_EQ(g_seen.destroyed, 1);
  ASSERT_EQ(spy.FreesOf(object, Tolm::kFreeDelete), 1u);
  EXPECT_EQ(spy.frees.back().allocator, owner);
}

TEST_F(ObjectFactoryTest, CreateWithoutIdOrWithTakenIdBuildsUnregistered) {
  SpyInterface spy;
  int other = 0;
  ASSERT_TRUE(manager.RegisterObject(&other, 77));
  struct Case {
    uint32_t id;
  } cases[] = {{0}, {77}};
  for (const Case& c : cases) {
    auto* object = static_cast<Glue40*>(ObjectFactory::Create<Glue40>(c.id, nullptr));
    ASSERT_NE(object, nullptr) << c.id;
    EXPECT_EQ(object->magic, 0x600Du);
    EXPECT_EQ(manager.FindObjectID(object), 0u) << c.id;
    EXPECT_EQ(manager.FindObject(77), &other);
    ObjectFactory::Delete(object);
  }
  EXPECT_EQ(spy.pops, 2);
  EXPECT_EQ(manager.GetCount(), 1u);
}

TEST_F(ObjectFactoryTest, FailedAllocationRegistersNothingAndEndsTheTagOnce) {
  SpyInterface spy;
  spy.failObjects = true;
  EXPECT_EQ(ObjectFactory::Create<Glue40>(0x55, nullptr), nullptr);
  EXPECT_EQ(spy.pops, 1);
  EXPECT_EQ(g_seen.constructed, 0);
  EXPECT_EQ(manager.GetCount(), 0u);
  EXPECT_EQ(manager.FindObject(0x55), nullptr);
  // The id is still free for the next object.
  spy.failObjects = false;
  void* object = ObjectFactory::Create<Glue40>(0x55, nullptr);
  EXPECT_EQ(manager.FindObject(0x55), object);
  manager.UnregisterObject(object);
  ObjectFactory::Delete(static_cast<Glue40*>(object));
}

TEST_F(ObjectFactoryTest, ConstructStepsOnNullMemoryAndPlainData) {
  SpyInterface spy;
  EXPECT_EQ(ObjectFactory::ConstructAt<Glue40>(&manager, nullptr, 9), nullptr);
  EXPECT_EQ(ObjectFactory::ConstructAtAndEndTag<Glue40>(&manager, nullptr, 9), nullptr);
  EXPECT_EQ(spy.pops, 1);
  EXPECT_EQ(manager.GetCount(), 0u);

  // Plain data keeps its bytes and is registered all the same.
  GluePlain plain;
  std::memset(&plain, 0xAB, sizeof(plain));
  EXPECT_EQ(ObjectFactory::ConstructAndRegister<GluePlain>(&manager, &plain, 10), &plain);
  for (uint32_t w : plain.words) EXPECT_EQ(w, 0xABABABABu);
  EXPECT_EQ(manager.FindObject(10), &plain);
  EXPECT_EQ(spy.pops, 1);

  ObjectFactory::RegisterCreatedObject(&manager, &spy, 11);
  EXPECT_EQ(manager.FindObject(11), &spy);
  EXPECT_EQ(ObjectFactory::GetOrCreateObjectID(&spy), 11u);
  const uint32_t fresh = ObjectFactory::GetOrCreateObjectID(&plain.words[1]);
  EXPECT_NE(fresh, 0u);
  EXPECT_EQ(manager.FindObject(fresh), &plain.words[1]);
}

TEST_F(ObjectFactoryTest, ThrowingConstructorLeavesNoRegistrationAndNoBlock) {
  SpyInterface spy;
  EXPECT_THROW(ObjectFactory::Create<GlueThrows>(0x99, nullptr), std::runtime_error);
  EXPECT_EQ(spy.pops, 1);
  EXPECT_EQ(manager.GetCount(), 0u);
  ASSERT_EQ(spy.allocs.size(), 1u);
  EXPECT_EQ(spy.FreesOf(spy.allocs[0].block, Tolm::kFreeDelete), 1u);
}

TEST_F(ObjectFactoryTest, DeleteReleasesTheWholeBlockOnceToItsOwner) {
  SpyInterface spy;
  GlueBase* nothing = nullptr;
  TypedDelete(nothing);
  TypedDeleteFrom(nothing, nullptr);
  DeleteObject(nothing);
  EXPECT_TRUE(spy.frees.empty());

  // Deleted through its second base: the block begins at the most derived object.
  auto* managed = static_cast<GlueManaged*>(ObjectFactory::Create<GlueManaged>(0, nullptr));
  HandleObject* part = managed;
  ASSERT_NE(static_cast<void*>(part), static_cast<void*>(managed));
  Tolm::Allocator* owner = Tolm::FindBlockOwner(managed);
  TypedDelete(part);
  EXPECT_EQ(g_seen.destroyed, 1);
  EXPECT_EQ(spy.FreesOf(managed, Tolm::kFreeDelete), 1u);
  EXPECT_EQ(spy.frees.back().allocator, owner);

  // Owner given by the caller.
  GlueBase* base = Tolm::New<GlueService>(nullptr);
  owner = Tolm::FindBlockOwner(base);
  spy.frees.clear();
  DeleteObject(base, owner);
  EXPECT_EQ(g_seen.destroyed, 2);
  EXPECT_EQ(spy.FreesOf(base, Tolm::kFreeDelete), 1u);
  EXPECT_EQ(spy.frees.back().allocator, owner);
}

TEST_F(ObjectFactoryTest, OwnedBufferRuleReleasesBufferThenRecord) {
  for (bool withBuffer : {false, true}) {
    SpyInterface spy;
    auto* record = static_cast<BufferRecord*>(TypedAllocate<BufferRecord>(TypedSelectAllocator<BufferRecord>()));
    ASSERT_NE(record, nullptr);
    ::new (record) BufferRecord();
    float* buffer = withBuffer ? static_cast<float*>(Tolm::MemAlloc(64)) : nullptr;
    record->buffer = buffer;
    TypedDeleteOwnedBuffer<&BufferRecord::buffer>(record, Tolm::FindBlockOwner(record));
    ASSERT_EQ(spy.frees.size(), withBuffer ? 2u : 1u);
    if (withBuffer) {
      EXPECT_EQ(spy.FreesOf(buffer, Tolm::kFreeRaw), 1u);
    }
    EXPECT_EQ(spy.frees.back().block, record);
    EXPECT_EQ(spy.frees.back().kind, Tolm::kFreeDelete);
  }
}

TEST_F(ObjectFactoryTest, ArrayAllocationRefusesWrappingSizes) {
  void* block = TypedAllocateArray<uint32_t>(8, nullptr);
  ASSERT_NE(block, nullptr);
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDeleteArray, block, nullptr);
  EXPECT_EQ(TypedAllocateArray<uint32_t>(SIZE_MAX / 2, nullptr), nullptr);
}

TEST_F(ObjectFactoryTest, HandlesFindCreatedObjectsAndLastOwnerDestroysThem) {
  auto* managed = static_cast<GlueManaged*>(ObjectFactory::Create<GlueManaged>(0x4242, nullptr));
  ASSERT_NE(managed, nullptr);
  HandleManager& handles = HandleManager::Instance();
  {
    SharedPtr owner;
    owner.FromId(0x4242);
    EXPECT_EQ(owner.GetRecord()->object.load(), static_cast<HandleObject*>(managed));
    EXPECT_EQ(managed->value, 5u);
  }
  handles.ProcessDestructionQueue();
  EXPECT_EQ(g_seen.destroyed, 1);
  EXPECT_EQ(manager.FindObject(0x4242), nullptr);
  EXPECT_EQ(manager.GetCount(), 0u);
}

TEST_F(ObjectFactoryTest, SingletonStoresTheWholeObjectForItsInterface) {
  GlueService service;
  GlueInterface* face = &service;
  EXPECT_EQ(Singleton<GlueService>::Set(face), &service);
  EXPECT_EQ(Singleton<GlueService>::Get(), &service);
  EXPECT_EQ(Singleton<GlueService>::Set(static_cast<GlueInterface*>(nullptr)), nullptr);
  Singleton<GlueService>::Set(&service);
  Singleton<GlueService>::Clear();
  EXPECT_EQ(Singleton<GlueService>::Get(), nullptr);
}

TEST_F(ObjectFactoryTest, ArenaEventIsBuiltButNeverRegistered) {
  LinearAllocator arena;
  ASSERT_TRUE(arena.SetUp(256, 256, 256));
  auto* event = NewEventInArena<Glue40>(arena);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->magic, 0x600Du);
  EXPECT_EQ(g_seen.idSeenInConstructor, 0u);
  EXPECT_EQ(manager.GetCount(), 0u);
  EXPECT_GE(reinterpret_cast<const char*>(event), arena.BlockStart());
  event->~Glue40();
}

// The constructor runs while another thread looks the id up: it must not find the object until
// construction is over.
struct GlueRendezvous {
  Tolm::Event inConstructor{false, false};
  Tolm::Event lookedUp{false, false};
};
GlueRendezvous* g_rendezvous = nullptr;

struct GlueSlow {
  GlueSlow() {
    g_rendezvous->inConstructor.Set();
    g_rendezvous->lookedUp.Wait();
    ready = 1;
  }
  uint32_t ready = 0;
};

TEST(ThreadedCreateGlueTest, OtherThreadsNeverReachAnObjectUnderConstruction) {
  ObjectManager manager;
  GlueRendezvous rendezvous;
  g_rendezvous = &rendezvous;
  void* foundDuring = reinterpret_cast<void*>(1);
  HandleObject* viewDuring = reinterpret_cast<HandleObject*>(1);
  std::thread reader([&] {
    rendezvous.inConstructor.Wait();
    foundDuring = manager.FindObject(0x777);
    viewDuring = manager.GetHandleHooks()->FindObject(0x777);
    rendezvous.lookedUp.Set();
  });
  auto* object = static_cast<GlueSlow*>(ObjectFactory::Create<GlueSlow>(0x777, nullptr));
  reader.join();
  EXPECT_EQ(foundDuring, nullptr);
  EXPECT_EQ(viewDuring, nullptr);
  ASSERT_NE(object, nullptr);
  auto* found = static_cast<GlueSlow*>(manager.FindObject(0x777));
  ASSERT_EQ(found, object);
  EXPECT_EQ(found->ready, 1u);
  manager.UnregisterObject(object);
  ObjectFactory::Delete(object);
  rendezvous.inConstructor.Close();
  rendezvous.lookedUp.Close();
  g_rendezvous = nullptr;
}

}  // namespace
