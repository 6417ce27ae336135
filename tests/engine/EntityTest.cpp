#include "engine/world/entities/Entity.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/core/GameStateData.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/LoadingService.h"
#include "engine/world/entities/EntityGroup.h"
#include "engine/world/entities/StateStreamCursor.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/InitializerTestSupport.h"
#include "tests/engine/RecordStreamSupport.h"

namespace EntityTestFile {

using namespace RecordStream;

struct StoredEntity {
  std::vector<uint8_t> componentStatuses = {0, 3, 0};  // in place, null, in place
  uint32_t displayOrder = 9;
  uint32_t category = 33;
  uint32_t embeddedId = 0;
  uint32_t gameStateClass = GameStateData::kClassId;
  uint32_t byReferenceId = 0;  // not 0: one more component named by id
  float x = 0.0f;               // the world matrix's translation
  uint32_t fatherId = 0;        // not 0: a hierarchy node naming this father, one up in y
};

Bytes Store(const StoredEntity& e) {
  Bytes b;
  for (int i = 0; i < 16; ++i) F32(b, i == 12 ? e.x : (i % 5 == 0 ? 1.0f : 0.0f));
  if (e.fatherId == 0) {
    U32(b, 0);  // no hierarchy node
  } else {
    U32(b, 0x788BAA0Du);
    for (int i = 0; i < 16; ++i) F32(b, i == 13 ? 1.0f : (i % 5 == 0 ? 1.0f : 0.0f));
    U32(b, 0);  // the father record: id, unused word, type entity, the father's id
    U32(b, 0);
    U32(b, 1);
    U32(b, e.fatherId);
  }
  U32(b, static_cast<uint32_t>(e.componentStatuses.size() + (e.byReferenceId ? 1 : 0)));
  for (uint8_t status : e.componentStatuses) {
    U8(b, status);
    if (status == 0) {
      U32(b, Component::kClassId);
      U32(b, 0);
    }
  }
  if (e.byReferenceId) {
    U8(b, 2);
    U32(b, e.byReferenceId);
  }
  for (int i = 0; i < 12; ++i) U8(b, i % 2);  // bits 1, 3, 5, 7, 9, 11
  U32(b, e.displayOrder);
  for (int i = 0; i < 6; ++i) U8(b, 1);  // bits 26-31
  U8(b, 1);                              // bit 35
  U32(b, e.category);
  for (int i = 0; i < 5; ++i) U8(b, i == 4);  // bit 45
  U32(b, 0xABCDu);
  F32(b, 0.75f);
  for (int i = 0; i < 3; ++i) {
    U32(b, i == 0 ? e.embeddedId : 0);
    U32(b, 0);
  }
  U32(b, e.gameStateClass);
  if (e.gameStateClass != 0)
    for (int i = 0; i < 3; ++i) U32(b, 0);  // an empty snapshot: count, key bytes, value bytes
  U32(b, 0x600D);
  return b;
}

class CountingEntity : public Entity {
 public:
  void OnLoaded() override { ++loaded; }
  void OnPostLoad(uint32_t) override { ++postLoaded; }
  int loaded = 0;
  int postLoaded = 0;
};

class FakeCursor final : public StateStreamCursor {
 public:
  bool ByteField(uint8_t& value) override {
    if (!available) return false;
    if (IsRestoring())
      value = stored;
    else
      stored = value;
    return true;
  }
  uint8_t stored = 0;
  bool available = true;
};

class EntityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d :
         {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(), ActiveSlots::GetStaticDescriptor(),
          Component::GetStaticDescriptor(), BaseEntity::GetStaticDescriptor(), Entity::GetStaticDescriptor(),
          BoundingVolume::GetStaticDescriptor(), EntityDescriptor::GetStaticDescriptor(),
          GameStateData::GetStaticDescriptor(), EntityGroup::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
  }
  void TearDown() override {
    LoadingService::ClearQueuedRequests();
    LoadingService::FreeLateSetUps();
  }
  bool Read(const Bytes& bytes, Entity& entity) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return entity.SerializeProperties(r); });
  }
  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource items;
};

TEST_F(EntityTest, StoredFormLoadsComponentsFlagsValuesAndOwnedData) {
  CountingEntity entity;
  entity.flags = 1ull << 15;  // a bit the stored form does not carry stays
  ASSERT_TRUE(Read(Store({}), entity));
  // The null entry left the array; both components point back to the entity.
  ASSERT_EQ(entity.Components.Count(), 2u);
  for (Component* c : entity.Components) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->owner, &entity);
  }
  EXPECT_EQ(entity.loaded, 1);
  EXPECT_EQ(entity.GetDisplayOrder(), 1u);  // 9: only the low 3 bits
  EXPECT_EQ(entity.GetCategory(), 1u);      // 33: only the low 5 bits
  for (uint32_t bit = 0; bit < 12; ++bit) EXPECT_EQ(entity.GetFlag(bit), bit % 2 == 1) << bit;
  for (uint32_t bit = 26; bit < 32; ++bit) EXPECT_TRUE(entity.GetFlag(bit)) << bit;
  EXPECT_TRUE(entity.GetFlag(35));
  EXPECT_FALSE(entity.GetFlag(41));
  EXPECT_TRUE(entity.GetFlag(45));
  EXPECT_TRUE(entity.GetFlag(15));
  EXPECT_EQ(entity.entityNumber, 0xABCDu);
  EXPECT_EQ(entity.scale, 0.75f);
  ASSERT_NE(entity.resetData, nullptr);
  EXPECT_EQ(entity.resetData->GetClassID(), GameStateData::kClassId);
  EXPECT_EQ(entity.templateId, 0x600Du);
}

TEST_F(EntityTest, ALoadContextRunsThePostLoadInitialisationAfterTheRead) {
  SavedInitializerLevels saved;
  Initializer::RegisterStandardLevels();  // before the queue: a queue takes the levels known now
  LoadContext load;
  CountingEntity entity;
  ASSERT_TRUE(ReadWith(items, Store({}), [&](BufferedReader& r) {
    r.context = &load;
    return entity.SerializeProperties(r);
  }));
  EXPECT_TRUE(load.initializers.IsPending(&entity));
  EXPECT_EQ(entity.postLoaded, 0);
  load.initializers.Run(0, nullptr);
  EXPECT_EQ(entity.postLoaded, 1);
}

TEST_F(EntityTest, NoComponentsReadsOnAndEmbeddedIdsRegister) {
  StoredEntity stored;
  stored.componentStatuses.clear();
  stored.embeddedId = 0x7E570001u;
  stored.gameStateClass = 0;
  CountingEntity entity;
  ASSERT_TRUE(Read(Store(stored), entity));
  EXPECT_EQ(entity.Components.Count(), 0u);
  EXPECT_EQ(entity.templateId, 0x600Du);
  EXPECT_EQ(entity.resetData, nullptr);
  EXPECT_EQ(objects.FindObject(0x7E570001u), static_cast<Object*>(&entity.boundingVolume));
  entity.Finalize();
  EXPECT_EQ(objects.FindObject(0x7E570001u), nullptr);
}

TEST_F(EntityTest, AFailedReadStopsBeforeTheCompletion) {
  const Bytes full = Store({});
  // Every cut of the stored form fails and never runs the completion.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    CountingEntity entity;
    EXPECT_FALSE(Read(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)), entity)) << cut;
    EXPECT_EQ(entity.loaded, 0) << cut;
  }
  // A component count beyond the data is refused before anything is allocated.
  Bytes huge;
  U32(huge, 16000);
  CountingEntity entity;
  EXPECT_FALSE(Read(huge, entity));
  EXPECT_EQ(entity.Components.Count(), 0u);
}

TEST_F(EntityTest, AComponentNamedByIdWaitsForItsLinkBeforeTheArrayIsCompacted) {
  StoredEntity stored;
  stored.byReferenceId = 0x7E570002u;
  CountingEntity entity;
  const uint32_t setUpsBefore = LoadingService::GetLateSetUpCount();
  ASSERT_TRUE(Read(Store(stored), entity));
  // The slot the link will fill is still in place; the completion runs after the links.
  EXPECT_EQ(entity.Components.Count(), 4u);
  EXPECT_EQ(entity.loaded, 0);
  EXPECT_EQ(LoadingService::GetLateSetUpCount(), setUpsBefore + 1);
  ASSERT_FALSE(LoadingService::GetQueuedRequests().IsEmpty());
  EXPECT_EQ(LoadingService::GetQueuedRequests().Back().target, static_cast<void*>(&entity.Components[3]));
  LoadingService::ClearQueuedRequests();
  LoadingService::RunLateSetUps();
  EXPECT_EQ(entity.loaded, 1);
  EXPECT_EQ(entity.Components.Count(), 2u);  // the link never came: its null went too
}

TEST_F(EntityTest, StateTransferCarriesDisplayFlagSix) {
  Entity entity;
  FakeCursor cursor;
  entity.SetDisplayFlag6(true);
  entity.TransferState(cursor);  // capture
  EXPECT_EQ(cursor.stored, 1u);
  EXPECT_TRUE(entity.GetFlag(6));

  cursor.mode = StateStreamCursor::kRestore;
  cursor.stored = 0;
  entity.TransferState(cursor);
  EXPECT_FALSE(entity.GetFlag(6));

  cursor.stored = 1;
  cursor.available = false;  // a field that cannot be read leaves the flag alone
  entity.TransferState(cursor);
  EXPECT_FALSE(entity.GetFlag(6));
}

TEST_F(EntityTest, MutatedStoredFormsNeverCrash) {
  // With a hierarchy node naming a live father, so the node's read and the re-attach are damaged too.
  Entity* father = static_cast<Entity*>(ObjectFactory::Create<Entity>(0x5301, nullptr));
  SharedPtr keepFather;
  keepFather.FromObject(father);
  HandleManager::Instance().PublishPending();
  StoredEntity stored;
  stored.fatherId = 0x5301;
  const Bytes full = Store(stored);
  std::mt19937 random(160);
  for (int round = 0; round < 2000; ++round) {
    Bytes b = full;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) b[random() % b.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) b.resize(random() % b.size());
    {
      CountingEntity entity;
      if (Read(b, entity)) entity.PostLoadInitialize(0, nullptr);
      LoadingService::ClearQueuedRequests();
      LoadingService::FreeLateSetUps();
      entity.Finalize();
    }
    ASSERT_EQ(father->hierarchy, nullptr) << "a child that went left its father";
  }
}

// A group's stored form: the entity part, then the member count and one object id per member.
Bytes StoreGroup(const std::vector<uint32_t>& memberIds) {
  Bytes b = Store({});
  U32(b, static_cast<uint32_t>(memberIds.size()));
  for (uint32_t id : memberIds) U32(b, id);
  return b;
}

TEST_F(EntityTest, AGroupReadsItsMembersAndBindsThePresentOnesAfterLoad) {
  Entity* first = static_cast<Entity*>(ObjectFactory::Create<Entity>(0x5101, nullptr));
  Entity* second = static_cast<Entity*>(ObjectFactory::Create<Entity>(0x5102, nullptr));
  SharedPtr keepFirst, keepSecond;
  keepFirst.FromObject(first);
  keepSecond.FromObject(second);
  HandleManager::Instance().PublishPending();
  {
    EntityGroup group;
    ASSERT_TRUE(ReadWith(items, StoreGroup({0x5101, 0x7777, 0x5102}),
                         [&](BufferedReader& r) { return group.SerializeProperties(r); }));
    ASSERT_EQ(group.GetMemberCount(), 3u);
    EXPECT_EQ(group.GetMember(0), first);
    EXPECT_EQ(group.GetMember(1), nullptr) << "an id with no object stays until the initialisation";
    group.PostLoadInitialize(0, nullptr);
    ASSERT_EQ(group.GetMemberCount(), 2u);
    EXPECT_EQ(group.GetMember(1), second);
    EXPECT_EQ(first->dataOwner, &group);
    EXPECT_EQ(second->dataOwner, &group);
    EXPECT_TRUE(group.GetFlag(Entity::kInitializedBit));
    EXPECT_TRUE(group.GetGroupFlags() & EntityGroup::kMatrixTaken);

    // A block that ends after the entity part keeps the members; a bad count keeps them too.
    ASSERT_TRUE(ReadWith(items, Store({}), [&](BufferedReader& r) { return group.SerializeProperties(r); }));
    EXPECT_EQ(group.GetMemberCount(), 2u);
    Bytes tooMany = Store({});
    U32(tooMany, 1000);
    U32(tooMany, 0x5101);
    EXPECT_FALSE(ReadWith(items, tooMany, [&](BufferedReader& r) { return group.SerializeProperties(r); }));
    EXPECT_EQ(group.GetMemberCount(), 2u);
    group.Finalize();
    EXPECT_EQ(first->dataOwner, nullptr) << "a finalized group lets its members go";
  }
  LoadingService::ClearQueuedRequests();
}

TEST_F(EntityTest, MutatedStoredGroupsNeverCrash) {
  Entity* member = static_cast<Entity*>(ObjectFactory::Create<Entity>(0x5201, nullptr));
  SharedPtr keep;
  keep.FromObject(member);
  HandleManager::Instance().PublishPending();
  const Bytes full = StoreGroup({0x5201, 0x5201, 0x9999});
  std::mt19937 random(9143);
  for (int round = 0; round < 1500; ++round) {
    Bytes b = full;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) b[random() % b.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) b.resize(random() % b.size());
    EntityGroup group;
    if (Read(b, group)) group.PostLoadInitialize(0, nullptr);
    group.Finalize();
    LoadingService::ClearQueuedRequests();
    LoadingService::FreeLateSetUps();
  }
}

}  // namespace EntityTestFile
