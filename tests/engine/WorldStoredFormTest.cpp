// The world's stored form through the serializer: the entry writer lays a world, its components
// and its graphic data out exactly as the entry reader takes them (a hand-laid golden entry), a
// written world loads back with every stored field and writes the same bytes again, the
// serializer reads the same fields back, and damaged forms never crash either reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/core/Engine.h"
#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/serialization/LoadingService.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/MemoryByteStream.h"
#include "tests/engine/InitializerTestSupport.h"
#include "tests/engine/StreamTestSupport.h"
#include "tests/engine/WorldTestSupport.h"

namespace WorldStoredFormTestFile {

using namespace WorldTest;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWorld = 0x9400, kFilter = 0x9401, kMeta = 0x9402;
// Referenced by the world, never part of the entry.
constexpr uint32_t kContainer = 0x9410, kFakes = 0x9411, kPortal = 0x9412;
constexpr uint32_t kUnregisteredClass = 0x12345678u;

struct Laid {
  Bytes data;
  Laid& U8(uint8_t v) { return Raw(&v, 1); }
  Laid& U16(uint16_t v) { return Raw(&v, 2); }
  Laid& U32(uint32_t v) { return Raw(&v, 4); }
  Laid& F32(float v) { return Raw(&v, 4); }
  Laid& Raw(const void* p, size_t n) {
    data.insert(data.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
};

// The entry the world below must give, laid out by hand from the reader's format.
Bytes GoldenEntry() {
  Laid world;
  world.U32(World::kClassId).U32(kWorld);
  world.U32(kContainer).U32(0).U32(kFakes).U32(kPortal);  // container, propagation map, fakes, default portal
  world.U32(1).U32(kPortal);                              // portals
  world.U32(0);                                           // no dynamic loader
  world.U32(WorldGraphicData::kClassId);                  // the graphic data, in place
  world.U32(0).U32(0).U32(0);                             //   ambiance, sky dome, ground texture
  world.U32(1).U32(WorldParticleSystem::kClassId);        //   one particle system (no fields)
  world.U32(1024).U32(2).F32(1).F32(1).F32(1);            //   baker rays, bounces, diffuse
  world.U8(1).F32(0.35f).F32(1).F32(0);                   //   ambient occlusion
  for (float v : {4.0f, 16.0f, 64.0f, 400.0f, 250.0f, 200.0f, 1.0f, 0.0f}) world.F32(v);
  world.U32(0).F32(0).F32(0).F32(1).F32(1000);            //   noise texture, vector, two values
  world.U8(5).F32(-321.0f);                               // engine data: MaxSoundDistance, DeathHeight
  world.U32(0);                                           // no region layout manager
  world.U32(2).U32(kFilter).U32(kMeta);                   // components
  world.F32(-50.0f);                                      // MinimumZ
  Laid filter;
  filter.U32(WorldFilterComponent::kClassId).U32(kFilter).U32(kWorld).U32(2).U32(Component::kClassId).U32(kUnregisteredClass);
  Laid meta;
  meta.U32(WorldMetaData::kClassId).U32(kMeta).U32(kWorld);

  Laid out, records;
  out.U16(3);
  for (const auto& [id, record] : {std::pair{kWorld, &world}, {kFilter, &filter}, {kMeta, &meta}}) {
    const size_t start = records.data.size();
    records.U32(0).U32(static_cast<uint32_t>(record->data.size())).U32(0).U8(0).Raw(record->data.data(), record->data.size());
    out.U32(id).U32(static_cast<uint32_t>(records.data.size() - start));
  }
  return out.Raw(records.data.data(), records.data.size()).data;
}

class WorldStoredFormTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    Initializer::RegisterStandardLevels();
  }
  SavedInitializerLevels savedLevels;
  void TearDown() override {
    Release();
    LoadingService::ClearQueuedRequests();
    Fixture::TearDown();
  }

  // The world the golden entry describes, built in code.
  void Build() {
    auto* world = static_cast<World*>(ObjectFactory::Create<World>(kWorld, nullptr));
    auto* filter = static_cast<WorldFilterComponent*>(ObjectFactory::Create<WorldFilterComponent>(kFilter, nullptr));
    auto* meta = static_cast<WorldMetaData*>(ObjectFactory::Create<WorldMetaData>(kMeta, nullptr));
    ASSERT_TRUE(world && filter && meta);
    for (ManagedObject* object : {static_cast<ManagedObject*>(world), static_cast<ManagedObject*>(filter),
                                  static_cast<ManagedObject*>(meta)}) {
      held.emplace_back();
      held.back().FromObject(object);
    }
    world->DivisionContainer.FromId(kContainer);
    world->FakeEntitiesRef.FromId(kFakes);
    world->DefaultTransitionPortal.FromId(kPortal);
    world->WorldTransitionPortals.PushBack(SharedPtr());
    world->WorldTransitionPortals[0].FromId(kPortal);
    world->EngineData = {-321.0f, 5};
    world->MinimumZ = -50.0f;
    world->GetGraphicData()->ShadowMapFar = 250.0f;
    ASSERT_TRUE(world->GetGraphicData()->InsertParticleSystem(
        static_cast<WorldParticleSystem*>(ObjectFactory::Create<WorldParticleSystem>(0, nullptr))));
    filter->FilteredClasses.PushBack(Component::kClassId);
    filter->FilteredClasses.PushBack(kUnregisteredClass);
    ASSERT_TRUE(world->AddComponent(held[1]));
    ASSERT_TRUE(world->AddComponent(held[2]));
  }
  Bytes Write() {
    LinkedEntryWriter writer;
    for (uint32_t id : {kWorld, kFilter, kMeta}) EXPECT_TRUE(writer.Add(Loaded<ManagedObject>(id))) << id;
    BigEngineArray<uint8_t> entry;
    EXPECT_TRUE(writer.Build(entry));
    Bytes bytes(entry.begin(), entry.end());
    entry.Free();
    return bytes;
  }
  bool Load(const Bytes& bytes) {
    MemoryByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    LoadContext context;
    context.SetStream(&stream);
    return ReadLinkHeader(context, stream) && Engine::ExecuteLinkRequests(context);
  }
  void Release() {
    held.clear();
    for (uint32_t id : {kWorld, kFilter, kMeta}) {
      if (!objects.FindObject(id)) continue;
      SharedPtr handle;
      handle.FromId(id);
    }
    HandleManager::Instance().Flush();
  }
  template <typename T>
  T* Loaded(uint32_t id) {
    return dynamic_cast<T*>(static_cast<Object*>(objects.FindObject(id)));
  }
  // A world's fields read back through the serializer's compact mode; false when the stream ended
  // corrupt.
  bool ReadThroughSerializer(const Bytes& fields, World& into) {
    StreamTest::ItemSource items;
    StreamTest::Reader reader(items, fields);
    Serializer s(&reader.stream);
    s.mode = Serializer::Compact;
    s.state.objectInfoState = 0;
    into.Serialize(s);
    LoadingService::ClearQueuedRequests();
    return !s.StreamFailed();
  }

  std::vector<SharedPtr> held;
};

// The world record's fields alone (after class id and object id) in an entry of the golden's shape.
Bytes WorldFields(const Bytes& entry) {
  uint32_t size = 0;
  std::memcpy(&size, entry.data() + 2 + 4, 4);
  const size_t records = 2 + 3 * 8, data = records + 13 + 8;
  return Bytes(entry.begin() + static_cast<long>(data), entry.begin() + static_cast<long>(records + size));
}

TEST_F(WorldStoredFormTest, WriterLaysTheWorldOutAsTheReaderTakesIt) {
  Build();
  EXPECT_EQ(Write(), GoldenEntry());
}

TEST_F(WorldStoredFormTest, WrittenWorldLoadsBackAndWritesTheSameBytes) {
  Build();
  const Bytes written = Write();
  Release();
  ASSERT_EQ(objects.FindObject(kWorld), nullptr);

  ASSERT_TRUE(Load(written));
  World* world = Loaded<World>(kWorld);
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->DivisionContainer.GetId(), kContainer);
  EXPECT_EQ(world->FakeEntitiesRef.GetId(), kFakes);
  EXPECT_EQ(world->DefaultTransitionPortal.GetId(), kPortal);
  ASSERT_EQ(world->WorldTransitionPortals.Count(), 1u);
  EXPECT_EQ(world->WorldTransitionPortals[0].GetId(), kPortal);
  EXPECT_EQ(world->GetDynamicLoader(), nullptr);
  EXPECT_EQ(world->EngineData.MaxSoundDistance, 5u);
  EXPECT_EQ(world->EngineData.DeathHeight, -321.0f);
  EXPECT_EQ(world->MinimumZ, -50.0f);
  EXPECT_EQ(world->GetGraphicData()->ShadowMapFar, 250.0f);
  EXPECT_EQ(world->GetGraphicData()->WorldParticleSystems.Count(), 1u);
  ASSERT_EQ(world->GetComponentCount(), 2u);
  EXPECT_EQ(world->GetComponent(0)->GetOwnerWorld(), world);
  auto* filter = Loaded<WorldFilterComponent>(kFilter);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->FilteredClasses.Count(), 2u);
  // The loaded objects write what they were read from.
  EXPECT_EQ(Write(), written);
}

TEST_F(WorldStoredFormTest, SerializerReadsTheFieldsItWrites) {
  Build();
  const Bytes fields = WorldFields(Write());
  auto* copy = static_cast<World*>(ObjectFactory::Create<World>(0, nullptr));
  SharedPtr holder;
  holder.FromObject(copy);
  ASSERT_TRUE(ReadThroughSerializer(fields, *copy));
  EXPECT_EQ(copy->DivisionContainer.GetId(), kContainer);
  EXPECT_EQ(copy->WorldTransitionPortals.Count(), 1u);
  EXPECT_EQ(copy->EngineData.MaxSoundDistance, 5u);
  EXPECT_EQ(copy->EngineData.DeathHeight, -321.0f);
  EXPECT_EQ(copy->GetGraphicData()->ShadowMapFar, 250.0f);
  EXPECT_EQ(copy->GetGraphicData()->GetWorld(), copy);
  ASSERT_EQ(copy->Components.Count(), 2u);
  EXPECT_EQ(copy->Components[1].GetId(), kMeta);
  EXPECT_EQ(copy->MinimumZ, -50.0f);
}

// Malformed values the serializer must refuse rather than size or create from.
TEST_F(WorldStoredFormTest, SerializerRefusesMalformedFields) {
  struct Case {
    const char* what;
    size_t at;       // byte offset of the u32 to overwrite in the world's fields
    uint32_t value;
  };
  const Case cases[] = {
      {"portal count past the data", 16, 0x00FFFFFFu},
      {"dynamic loader of an unregistered class", 24, kUnregisteredClass},
      {"graphic data of another class", 28, World::kClassId},
  };
  Build();
  const Bytes fields = WorldFields(Write());
  for (const Case& c : cases) {
    Bytes damaged = fields;
    std::memcpy(damaged.data() + c.at, &c.value, 4);
    auto* copy = static_cast<World*>(ObjectFactory::Create<World>(0, nullptr));
    SharedPtr holder;
    holder.FromObject(copy);
    WorldGraphicData* own = copy->GetGraphicData();
    EXPECT_FALSE(ReadThroughSerializer(damaged, *copy)) << c.what;
    EXPECT_EQ(copy->GetDynamicLoader(), nullptr) << c.what;
    EXPECT_EQ(copy->GetGraphicData(), own) << c.what << ": the constructor's graphic data stays";
  }
}

TEST_F(WorldStoredFormTest, WriterRefusesWhatTheReaderCouldNotList) {
  Build();
  LinkedEntryWriter writer;
  auto* anonymous = static_cast<WorldMetaData*>(ObjectFactory::Create<WorldMetaData>(0, nullptr));
  SharedPtr holder;
  holder.FromObject(anonymous);
  EXPECT_FALSE(writer.Add(nullptr));
  EXPECT_FALSE(writer.Add(anonymous)) << "an object without a lasting id cannot be named in the list";
  EXPECT_TRUE(writer.Add(Loaded<World>(kWorld)));
  EXPECT_FALSE(writer.Add(Loaded<World>(kWorld))) << "listed twice";
  EXPECT_EQ(writer.GetCount(), 1u);
  LinkedEntryWriter empty;
  BigEngineArray<uint8_t> entry;
  ASSERT_TRUE(empty.Build(entry));
  EXPECT_EQ(Bytes(entry.begin(), entry.end()), (Bytes{0, 0}));
  entry.Free();
}

// The world's division container, an area and the fake-entity grid go through the writer and the
// entry reader and come back with their stored fields, writing the same bytes again.
TEST_F(WorldStoredFormTest, DivisionsAndFakeEntitiesRoundTrip) {
  constexpr uint32_t kOwnContainer = 0x9420, kOwnArea = 0x9421, kOwnFakes = 0x9422, kProxy = 0x9430;
  auto write = [&] {
    LinkedEntryWriter writer;
    for (uint32_t id : {kOwnContainer, kOwnArea, kOwnFakes}) EXPECT_TRUE(writer.Add(Loaded<ManagedObject>(id))) << id;
    BigEngineArray<uint8_t> entry;
    EXPECT_TRUE(writer.Build(entry));
    Bytes bytes(entry.begin(), entry.end());
    entry.Free();
    return bytes;
  };
  auto release = [&] {
    held.clear();
    for (uint32_t id : {kOwnContainer, kOwnArea, kOwnFakes})
      if (objects.FindObject(id)) {
        SharedPtr handle;
        handle.FromId(id);
      }
    HandleManager::Instance().Flush();
  };
  {
    auto* container = static_cast<WorldDivisionContainer*>(ObjectFactory::Create<WorldDivisionContainer>(kOwnContainer, nullptr));
    auto* area = static_cast<WorldArea*>(ObjectFactory::Create<WorldArea>(kOwnArea, nullptr));
    auto* fakes = static_cast<FakeEntities*>(ObjectFactory::Create<FakeEntities>(kOwnFakes, nullptr));
    ASSERT_TRUE(container && area && fakes);
    for (ManagedObject* object : {static_cast<ManagedObject*>(container), static_cast<ManagedObject*>(area),
                                  static_cast<ManagedObject*>(fakes)}) {
      held.emplace_back();
      held.back().FromObject(object);
    }
    container->WorldDivisions.PushBack(held[1]);
    container->UseAreaColors = false;
    area->AreaColor = 0x00ABCDEFu;
    area->DivisionEntities.PushBack(SharedPtr());
    area->DivisionEntities[0].FromId(kProxy);
    area->ConnectedAreas.PushBack(held[1]);
    fakes->Owner.FromId(kWorld);
    ASSERT_TRUE(fakes->Entities.Resize(FakeEntities::kCells));
    fakes->Entities[5].FromId(kProxy);
    fakes->Center = zovVector4(1, 2, 3, 1);
    ASSERT_TRUE(fakes->SetHalfExtent(100.0f));
    fakes->FitToGrid = false;
  }
  const Bytes written = write();
  release();
  ASSERT_TRUE(Load(written));
  auto* container = Loaded<WorldDivisionContainer>(kOwnContainer);
  auto* area = Loaded<WorldArea>(kOwnArea);
  auto* fakes = Loaded<FakeEntities>(kOwnFakes);
  ASSERT_TRUE(container && area && fakes);
  ASSERT_EQ(container->WorldDivisions.Count(), 1u);
  EXPECT_EQ(container->WorldDivisions[0].GetId(), kOwnArea);
  EXPECT_FALSE(container->UseAreaColors);
  EXPECT_EQ(area->AreaColor, 0x00ABCDEFu);
  ASSERT_EQ(area->DivisionEntities.Count(), 1u);
  EXPECT_EQ(area->DivisionEntities[0].GetId(), kProxy);
  EXPECT_EQ(area->ConnectedAreas.Count(), 1u);
  EXPECT_EQ(fakes->Owner.GetId(), kWorld);
  ASSERT_EQ(fakes->Entities.Count(), FakeEntities::kCells);
  EXPECT_EQ(fakes->Entities[5].GetId(), kProxy);
  EXPECT_EQ(fakes->Center.y, 2.0f);
  EXPECT_EQ(fakes->GetHalfExtent(), 100.0f);
  EXPECT_FALSE(fakes->FitToGrid);
  EXPECT_EQ(write(), written);

  // A grid the setter refuses is refused by the serializer's read as well.
  BigEngineArray<uint8_t> data;
  ASSERT_TRUE(LinkedEntryWriter::WriteObjectData(fakes, kOwnFakes, data));
  Bytes fields(data.begin() + 8, data.end());
  data.Free();
  const float zero = 0.0f;
  std::memcpy(fields.data() + fields.size() - 5, &zero, 4);  // the half extent, before the flag
  StreamTest::ItemSource items;
  StreamTest::Reader reader(items, fields);
  Serializer s(&reader.stream);
  s.mode = Serializer::Compact;
  s.state.objectInfoState = 0;
  FakeEntities other;
  other.Serialize(s);
  LoadingService::ClearQueuedRequests();
  EXPECT_TRUE(s.StreamFailed());
  EXPECT_EQ(other.GetHalfExtent(), FakeEntities::kDefaultHalfExtent);
  release();
}

// Seeded damage of a written entry (entry reader) and of the world's fields (serializer).
TEST_F(WorldStoredFormTest, DamagedFormsNeverCrashEitherReader) {
  Build();
  const Bytes entry = Write();
  const Bytes fields = WorldFields(entry);
  Release();
  std::mt19937 random(40);
  for (uint32_t round = 0; round < 300; ++round) {
    Load(StreamTest::Mutate(entry, random));
    if (World* world = Loaded<World>(kWorld)) {
      world->OnAdded();
      world->UpdateComponents(nullptr);
      world->Unload();
      RunCommands();
    }
    Release();

    auto* copy = static_cast<World*>(ObjectFactory::Create<World>(0, nullptr));
    SharedPtr holder;
    holder.FromObject(copy);
    ReadThroughSerializer(StreamTest::Mutate(fields, random), *copy);
  }
}

}  // namespace WorldStoredFormTestFile
