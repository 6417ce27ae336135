// A world read from an archive entry with its components, division container, area and fake
// entities: the post-load step joins them to the world, and the loaded world activates. Damaged
// entries never crash and leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/core/Engine.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/streams/MemoryByteStream.h"
#include "tests/engine/InitializerTestSupport.h"
#include "tests/engine/WorldTestSupport.h"

namespace WorldArchiveTestFile {

using namespace WorldTest;

constexpr uint32_t kWorld = 0x9100, kFilter = 0x9101, kMeta = 0x9102, kContainer = 0x9103, kArea = 0x9104,
                   kFakes = 0x9105;
constexpr uint32_t kProxy = 0x9200, kAreaEntity = 0x9201;
constexpr uint32_t kUnregisteredClass = 0x12345678u;

struct Bytes {
  std::vector<uint8_t> data;
  Bytes& U8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  Bytes& U16(uint16_t v) { return Raw(&v, 2); }
  Bytes& U32(uint32_t v) { return Raw(&v, 4); }
  Bytes& F32(float v) { return Raw(&v, 4); }
  Bytes& Raw(const void* p, size_t n) {
    data.insert(data.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
  Bytes& Append(const Bytes& other) { return Raw(other.data.data(), other.data.size()); }
};

Bytes Header(uint32_t classId, uint32_t id) { return Bytes().U32(classId).U32(id); }

Bytes Record(const Bytes& data) {
  Bytes b;
  b.U32(0).U32(static_cast<uint32_t>(data.data.size())).U32(0).U8(0);
  return b.Append(data);
}

Bytes Entry() {
  std::vector<std::pair<uint32_t, Bytes>> objects;
  Bytes world = Header(World::kClassId, kWorld);
  world.U32(kContainer).U32(0).U32(kFakes).U32(0);  // container, propagation map, fake entities, default portal
  world.U32(0);                                    // no portals
  world.U32(0).U32(0);                             // no dynamic loader; the constructor's graphic data stays
  world.U8(5).F32(-321.0f);                        // engine data: MaxSoundDistance, DeathHeight
  world.U32(0);                                    // no region layout manager
  world.U32(2).U32(kFilter).U32(kMeta);            // components
  world.F32(-50.0f);                               // MinimumZ
  objects.push_back({kWorld, world});
  Bytes filter = Header(WorldFilterComponent::kClassId, kFilter);
  // No stored owner: the filter's own post-load step (run before the world's) cannot register.
  filter.U32(0).U32(2).U32(Component::kClassId).U32(kUnregisteredClass);
  objects.push_back({kFilter, filter});
  objects.push_back({kMeta, Header(WorldMetaData::kClassId, kMeta).U32(0)});
  Bytes container = Header(WorldDivisionContainer::kClassId, kContainer);
  container.U32(1).U32(kArea).U8(1);
  objects.push_back({kContainer, container});
  Bytes area = Header(WorldArea::kClassId, kArea);
  area.U32(1).U32(kAreaEntity).U32(0x00ABCDEFu).U32(0);
  objects.push_back({kArea, area});
  Bytes fakes = Header(FakeEntities::kClassId, kFakes);
  fakes.U32(kWorld).U32(3).U32(0).U32(kProxy).U32(0);
  fakes.F32(0).F32(0).F32(0).F32(0).F32(128.0f).U8(0);
  objects.push_back({kFakes, fakes});

  Bytes out;
  out.U16(static_cast<uint16_t>(objects.size()));
  std::vector<Bytes> records;
  for (auto& [id, data] : objects) {
    records.push_back(Record(data));
    out.U32(id).U32(static_cast<uint32_t>(records.back().data.size()));
  }
  for (const Bytes& r : records) out.Append(r);
  return out;
}

class WorldArchiveTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    Initializer::RegisterStandardLevels();
    // The entities the world's data names live outside the entry.
    for (uint32_t id : {kProxy, kAreaEntity}) {
      auto* entity = static_cast<Entity*>(ObjectFactory::Create<Entity>(id, nullptr));
      SharedPtr handle;
      handle.FromObject(entity);
      entities.push_back(handle);
    }
  }
  void TearDown() override {
    ReleaseLoaded();
    entities.clear();
    Fixture::TearDown();
  }
  bool Load(const std::vector<uint8_t>& bytes) {
    MemoryByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    LoadContext context;
    context.SetStream(&stream);
    if (!ReadLinkHeader(context, stream)) return false;
    return Engine::ExecuteLinkRequests(context);
  }
  // Whatever the load made goes with the last reference to it.
  void ReleaseLoaded() {
    std::vector<SharedPtr> held;
    for (uint32_t id : {kWorld, kFilter, kMeta, kContainer, kArea, kFakes}) {
      if (!objects.FindObject(id)) continue;
      SharedPtr handle;
      handle.FromId(id);
      held.push_back(handle);
    }
    held.clear();
    HandleManager::Instance().Flush();
  }
  template <typename T>
  T* Loaded(uint32_t id) {
    return dynamic_cast<T*>(static_cast<Object*>(objects.FindObject(id)));
  }
  std::vector<SharedPtr> entities;
  SavedInitializerLevels savedLevels;
};

TEST_F(WorldArchiveTest, LoadedWorldJoinsItsPartsAndActivates) {
  ASSERT_TRUE(Load(Entry().data));
  World* world = Loaded<World>(kWorld);
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->MinimumZ, -50.0f);
  EXPECT_EQ(world->EngineData.MaxSoundDistance, 5u);
  EXPECT_EQ(world->EngineData.DeathHeight, -321.0f);
  ASSERT_EQ(world->GetComponentCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_NE(world->GetComponent(i), nullptr) << i;
    EXPECT_EQ(world->GetComponent(i)->GetOwnerWorld(), world) << "the post-load step names the world as owner";
  }
  EXPECT_TRUE(world->HasGameplayFlag());
  EXPECT_EQ(world->GetGraphicData()->GetWorld(), world);

  auto* filter = Loaded<WorldFilterComponent>(kFilter);
  ASSERT_NE(filter, nullptr);
  ASSERT_NE(filter->GetFilter(), nullptr);
  EXPECT_TRUE(world->GetEntityManager()->HasComponentFilter(filter->GetFilter()));
  EXPECT_EQ(filter->GetFilter()->GetExcludedCount(), 1u) << "the unregistered class id is skipped";
  EXPECT_TRUE(world->GetEntityManager()->IsFiltered(Component::GetStaticDescriptor()));
  EXPECT_FALSE(world->GetEntityManager()->IsFiltered(World::GetStaticDescriptor()));

  auto* area = Loaded<WorldArea>(kArea);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->Owner, world);
  EXPECT_EQ(area->AreaColor, 0xFFABCDEFu);
  EXPECT_EQ(world->GetFakeEntities()->Entities.Count(), FakeEntities::kCells);

  // Activation posts the proxy and the division's entity, in that order.
  world->OnAdded();
  RunCommands();
  EXPECT_EQ(executed, (Log{Id("add", entities[0]), Id("add", entities[1])}));
  EXPECT_EQ(world->GetEntityManager()->GetEntityCount(), 2u);
  world->Unload();
  RunCommands();
  EXPECT_EQ(world->GetEntityManager()->GetEntityCount(), 0u);
}

TEST_F(WorldArchiveTest, DamagedEntriesNeverCrashAndLeaveNothingBehind) {
  const std::vector<uint8_t> original = Entry().data;
  std::mt19937 random(36);
  for (uint32_t i = 0; i < 300; ++i) {
    std::vector<uint8_t> bytes = original;
    const uint32_t edits = 1 + random() % 4;
    for (uint32_t e = 0; e < edits; ++e) {
      switch (random() % 3) {
        case 0: bytes[random() % bytes.size()] = static_cast<uint8_t>(random()); break;
        case 1:
          bytes.resize(random() % bytes.size());
          if (bytes.empty()) bytes.push_back(0);
          break;
        default: bytes[random() % bytes.size()] ^= 0x80; break;
      }
    }
    Load(bytes);
    if (World* world = Loaded<World>(kWorld)) {
      world->OnAdded();
      world->UpdateComponents(nullptr);
      world->Reset();
      world->Unload();
      RunCommands();
    }
    ReleaseLoaded();
  }
}

}  // namespace WorldArchiveTestFile
