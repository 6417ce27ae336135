// An entity's stored form through the serializer: the entry writer lays an entity out exactly as
// the buffered reader takes it, a written entity reads back (by either reader) with every stored
// field and writes the same bytes again, the writer refuses what no reader could take back, and
// damaged fields never crash the serializer's read.
#include <gtest/gtest.h>

#include <random>

#include "engine/core/GameStateData.h"
#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/LoadingService.h"
#include "engine/serialization/Serializer.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/entities/EntityGroup.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"

namespace EntityStoredFormTestFile {

using namespace RecordStream;

constexpr uint32_t kEntity = 0x7E580001u, kComponent = 0x7E580002u, kVolume = 0x7E580003u, kLinked = 0x7E580004u,
                   kFather = 0x7E580005u;

class EntityStoredFormTest : public ::testing::Test {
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
    HandleManager::Instance().Flush();
  }

  // The entity's record data (class id, id, fields) from the entry writer; empty when refused.
  static Bytes Write(Entity& entity, uint32_t id = kEntity) {
    BigEngineArray<uint8_t> data;
    const bool written = LinkedEntryWriter::WriteObjectData(&entity, id, data);
    Bytes bytes(data.begin(), data.end());
    data.Free();
    EXPECT_EQ(written, !bytes.empty());
    return bytes;
  }
  static Bytes Fields(const Bytes& record) { return Bytes(record.begin() + 8, record.end()); }

  bool ReadBuffered(const Bytes& fields, Entity& into) {
    return ReadWith(items, fields, [&](BufferedReader& r) { return into.SerializeProperties(r); });
  }
  bool ReadSerializer(const Bytes& fields, Entity& into) {
    StreamTest::Reader reader(items, fields);
    Serializer s(&reader.stream);
    s.mode = Serializer::Compact;
    s.state.objectInfoState = 0;
    into.Serialize(s);
    return !s.StreamFailed();
  }

  // An entity with an owned component of a lasting id, one without, flags, values, an embedded
  // volume's id and reset data that is not empty.
  Entity* Build() {
    auto* entity = static_cast<Entity*>(ObjectFactory::Create<Entity>(kEntity, nullptr));
    held.FromObject(entity);
    EXPECT_TRUE(entity->AddComponent(static_cast<Component*>(ObjectFactory::Create<Component>(kComponent, nullptr))));
    EXPECT_TRUE(entity->AddComponent(static_cast<Component*>(ObjectFactory::Create<Component>(0, nullptr))));
    entity->SetFlag(3, true);
    entity->SetFlag(0, false);
    entity->SetFlag(45, true);
    entity->flags = (entity->flags & ~(7ull << Entity::kDisplayOrderShift)) | (6ull << Entity::kDisplayOrderShift);
    entity->flags = (entity->flags & ~(31ull << Entity::kCategoryShift)) | (17ull << Entity::kCategoryShift);
    entity->entityNumber = 42;
    entity->scale = 2.5f;
    entity->templateId = 0x7E58FFFFu;
    objects.RegisterObject(&entity->boundingVolume, kVolume);
    entity->resetData = static_cast<GameStateData*>(ObjectFactory::Create<GameStateData>(0, nullptr));
    entity->resetData->PropertyCount = 1;
    for (uint8_t b : {1, 2, 3}) entity->resetData->PropertyKeyBuffer.PushBack(b);
    for (uint8_t b : {9, 8}) entity->resetData->DataBuffer.PushBack(b);
    return entity;
  }
  void ExpectBuilt(const Entity& e) {
    ASSERT_EQ(e.Components.Count(), 2u);
    for (const Component* c : e.Components) EXPECT_EQ(c->GetOwner(), &e);
    EXPECT_TRUE(e.Components[0]->GetObjectID() == kComponent || e.Components[1]->GetObjectID() == kComponent);
    EXPECT_TRUE(e.GetFlag(3));
    EXPECT_FALSE(e.GetFlag(0));
    EXPECT_TRUE(e.GetFlag(45));
    EXPECT_EQ(e.GetDisplayOrder(), 6u);
    EXPECT_EQ(e.GetCategory(), 17u);
    EXPECT_EQ(e.entityNumber, 42u);
    EXPECT_EQ(e.scale, 2.5f);
    EXPECT_EQ(e.templateId, 0x7E58FFFFu);
    ASSERT_NE(e.resetData, nullptr);
    EXPECT_EQ(e.resetData->PropertyCount, 1u);
    EXPECT_EQ(e.resetData->PropertyKeyBuffer.Count(), 3u);
    EXPECT_EQ(e.resetData->DataBuffer.Count(), 2u);
  }
  // Drops the entity built above; its owned parts go with it.
  void Release() {
    held.Reset();
    HandleManager::Instance().Flush();
  }

  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource items;
  SharedPtr held;
};

// A hand-laid record in the buffered reader's format comes out of the writer byte for byte.
TEST_F(EntityStoredFormTest, WriterLaysTheEntityOutAsTheReaderTakesIt) {
  Bytes laid;
  for (int i = 0; i < 16; ++i) F32(laid, i % 5 == 0 ? 1.0f : 0.0f);  // the world matrix
  U32(laid, 0);  // no hierarchy node
  U32(laid, 1);  // one component, in place, without an id
  U8(laid, 0);
  U32(laid, Component::kClassId);
  U32(laid, 0);
  for (int i = 0; i < 12; ++i) U8(laid, i % 3 == 0);  // bits 0-11
  U32(laid, 2);                                        // display order
  for (int i = 0; i < 6; ++i) U8(laid, i == 5);        // bits 26-31
  U8(laid, 1);                                         // bit 35
  U32(laid, 12);                                       // category
  for (int i = 0; i < 5; ++i) U8(laid, i == 0);        // bits 41-45
  U32(laid, 7);
  F32(laid, 0.5f);
  for (int i = 0; i < 3; ++i) {  // three embedded objects: id, unused word
    U32(laid, 0);
    U32(laid, 0);
  }
  U32(laid, 0);  // no reset data
  U32(laid, 0x1234u);
  Entity entity;
  ASSERT_TRUE(ReadBuffered(laid, entity));
  EXPECT_EQ(Fields(Write(entity)), laid);
}

TEST_F(EntityStoredFormTest, WrittenEntityReadsBackByEitherReaderAndWritesTheSameBytes) {
  const Bytes written = Write(*Build());
  ASSERT_FALSE(written.empty());
  Release();
  ASSERT_EQ(objects.FindObject(kComponent), nullptr);

  const Bytes fields = Fields(written);
  Entity buffered;
  ASSERT_TRUE(ReadBuffered(fields, buffered));
  ExpectBuilt(buffered);
  EXPECT_EQ(objects.FindObject(kVolume), static_cast<Object*>(&buffered.boundingVolume));
  EXPECT_EQ(Write(buffered), written);
  buffered.Finalize();

  Entity serialized;
  ASSERT_TRUE(ReadSerializer(fields, serialized));
  ExpectBuilt(serialized);
  EXPECT_EQ(objects.FindObject(kVolume), static_cast<Object*>(&serialized.boundingVolume));
  EXPECT_EQ(Write(serialized), written);
  serialized.Finalize();
}

// A component the entity does not own is written by id and read back as a queued link; the
// completion waits for it, as the buffered reader's does.
TEST_F(EntityStoredFormTest, AReferencedComponentGoesByIdAndWaitsForItsLink) {
  Entity* entity = Build();
  auto* linked = static_cast<Component*>(ObjectFactory::Create<Component>(kLinked, nullptr));
  SharedPtr keepLinked;
  keepLinked.FromObject(linked);
  ASSERT_TRUE(entity->Components.PushBack(linked));
  const Bytes fields = Fields(Write(*entity));
  entity->Components.SetCount(entity->Components.Count() - 1);
  Release();

  for (bool serializer : {false, true}) {
    Entity copy;
    const uint32_t setUps = LoadingService::GetLateSetUpCount();
    ASSERT_TRUE(serializer ? ReadSerializer(fields, copy) : ReadBuffered(fields, copy)) << serializer;
    ASSERT_EQ(copy.Components.Count(), 3u) << serializer;
    EXPECT_EQ(LoadingService::GetLateSetUpCount(), setUps + 1) << serializer;
    ASSERT_FALSE(LoadingService::GetQueuedRequests().IsEmpty());
    EXPECT_EQ(LoadingService::GetQueuedRequests().Back().objectId, kLinked) << serializer;
    EXPECT_EQ(LoadingService::GetQueuedRequests().Back().target, static_cast<void*>(&copy.Components[2]));
    LoadingService::ClearQueuedRequests();
    LoadingService::FreeLateSetUps();
    copy.Finalize();
  }
}

// The world matrix and the hierarchy node travel with the entity: read by either reader, the
// child names its father by id and is attached to it again, at its stored offset, by the post-load
// initialisation; a father with no lasting id is refused by the writer.
TEST_F(EntityStoredFormTest, TheMatrixAndTheFatherNodeReadBackAndReattachAfterLoad) {
  auto* father = static_cast<Entity*>(ObjectFactory::Create<Entity>(kFather, nullptr));
  SharedPtr keepFather;
  keepFather.FromObject(father);
  HandleManager::Instance().PublishPending();
  zovMatrix44 at = zovMatrix44::Identity();
  at.SetTranslation(zovVector4(10.0f, 0.0f, 0.0f, 1.0f));
  father->SetTransform(at);
  Entity* entity = Build();
  at.SetTranslation(zovVector4(10.0f, 4.0f, 0.0f, 1.0f));
  entity->SetTransform(at);
  ASSERT_TRUE(entity->AttachTo(father));
  const Bytes written = Write(*entity);
  ASSERT_FALSE(written.empty());
  Release();
  ASSERT_EQ(father->hierarchy, nullptr) << "the child left its father when it went";

  at.SetTranslation(zovVector4(-3.0f, 0.0f, 0.0f, 1.0f));
  father->SetTransform(at);
  for (bool serializer : {false, true}) {
    Entity copy;
    const Bytes fields = Fields(written);
    ASSERT_TRUE(serializer ? ReadSerializer(fields, copy) : ReadBuffered(fields, copy)) << serializer;
    EXPECT_EQ(copy.GetWorldMatrix().GetTranslationRow().y, 4.0f) << serializer;
    ASSERT_NE(copy.hierarchy, nullptr) << serializer;
    EXPECT_EQ(copy.GetFather(), father) << serializer;
    EXPECT_EQ(copy.GetLocalMatrix().GetTranslationRow().y, 4.0f) << serializer;
    EXPECT_EQ(Fields(Write(copy)), fields) << "the same bytes again, " << serializer;
    copy.PostLoadInitialize(0, nullptr);
    EXPECT_EQ(father->hierarchy ? father->hierarchy->GetFirstChild() : nullptr, &copy) << serializer;
    EXPECT_EQ(copy.GetWorldMatrix().GetTranslationRow().x, -3.0f) << "local x father, " << serializer;
    EXPECT_EQ(copy.GetWorldMatrix().GetTranslationRow().y, 4.0f) << serializer;
    LoadingService::ClearQueuedRequests();
    LoadingService::FreeLateSetUps();
    copy.Finalize();
    EXPECT_EQ(father->hierarchy, nullptr) << serializer;
  }

  Entity* child = Build();
  Entity anonymous;  // no object id: no reader could find it
  ASSERT_TRUE(child->AttachTo(&anonymous));
  EXPECT_TRUE(Write(*child).empty()) << "a father without a lasting id";
  child->Detach(true);
  Release();
}

// What no reader could take back is refused whole: the writer gives no record at all.
TEST_F(EntityStoredFormTest, WriterRefusesWhatNoReaderCouldTakeBack) {
  struct Case {
    const char* what;
    void (*spoil)(Entity& entity, Component& anonymous);
  };
  const Case cases[] = {
      {"a referenced component without an id", [](Entity& e, Component& c) { e.Components.PushBack(&c); }},
      {"a referenced component under a temporary id",
       [](Entity& e, Component& c) {
         ObjectManager::GetInstance()->RegisterObject(&c, Serializer::kTemporaryIdFirst + 5);
         e.Components.PushBack(&c);
       }},
  };
  for (const Case& c : cases) {
    Entity* entity = Build();
    Component anonymous;
    c.spoil(*entity, anonymous);
    EXPECT_TRUE(Write(*entity).empty()) << c.what;
    entity->Components.SetCount(entity->Components.Count() - 1);
    objects.UnregisterObject(&anonymous);
    Release();
  }
}

// A group writes its member list after the entity part, so no reader takes it for a group of an
// older form without members.
TEST_F(EntityStoredFormTest, AGroupWritesItsMembersAfterTheEntityPart) {
  constexpr uint32_t kGroup = 0x7E580010u, kMember = 0x7E580011u;
  auto* group = static_cast<EntityGroup*>(ObjectFactory::Create<EntityGroup>(kGroup, nullptr));
  auto* member = static_cast<Entity*>(ObjectFactory::Create<Entity>(kMember, nullptr));
  SharedPtr keepGroup, keepMember;
  keepGroup.FromObject(group);
  keepMember.FromObject(member);
  ASSERT_TRUE(group->AddMember(keepMember));
  const Bytes written = Write(*group, kGroup);
  ASSERT_FALSE(written.empty());
  for (bool serializer : {false, true}) {
    EntityGroup copy;
    const Bytes fields = Fields(written);
    ASSERT_TRUE(serializer ? ReadSerializer(fields, copy) : ReadBuffered(fields, copy)) << serializer;
    ASSERT_EQ(copy.GetMemberCount(), 1u) << serializer;
    EXPECT_EQ(copy.Entities[0].GetId(), kMember) << serializer;
    copy.Entities.Reset();
    copy.Finalize();
  }
  group->RemoveMember(keepMember);
}

// Malformed values the serializer's read refuses before it sizes or makes anything from them.
TEST_F(EntityStoredFormTest, SerializerRefusesMalformedFields) {
  struct Case {
    const char* what;
    size_t at;  // offset of the value to overwrite in the fields
    uint32_t value;
    size_t width;
  };
  // The world matrix, the node's class id, its local matrix, the father record; then components.
  constexpr size_t kNode = 64, kFatherType = kNode + 4 + 64 + 8, kComponents = kFatherType + 8;
  const Case cases[] = {
      {"a hierarchy node of another class", kNode, 0x12345678u, 4},
      {"a father of an unknown type", kFatherType, 3, 4},
      {"a component count past the data", kComponents, 0x00FFFFFFu, 4},
      {"a component of an unregistered class", kComponents + 5, 0x12345678u, 4},
      {"a component of a class that is not a component", kComponents + 5, GameStateData::kClassId, 4},
      {"a pointer status no writer gives", kComponents + 4, 7, 1},
  };
  Entity* entity = Build();
  // One in-place component first, so the offsets above hold; a father, so the node is written.
  entity->RemoveComponent(entity->Components[1]);
  auto* father = static_cast<Entity*>(ObjectFactory::Create<Entity>(kFather, nullptr));
  SharedPtr keepFather;
  keepFather.FromObject(father);
  ASSERT_TRUE(entity->AttachTo(father));
  const Bytes fields = Fields(Write(*entity));
  Release();
  ASSERT_FALSE(fields.empty());
  for (const Case& c : cases) {
    Bytes damaged = fields;
    std::memcpy(damaged.data() + c.at, &c.value, c.width);
    Entity copy;
    EXPECT_FALSE(ReadSerializer(damaged, copy)) << c.what;
    copy.Finalize();
    LoadingService::ClearQueuedRequests();
  }
}

TEST_F(EntityStoredFormTest, DamagedFieldsNeverCrashTheSerializersRead) {
  // With a hierarchy node naming a live father, so the node's read and the re-attach are damaged too.
  auto* father = static_cast<Entity*>(ObjectFactory::Create<Entity>(kFather, nullptr));
  SharedPtr keepFather;
  keepFather.FromObject(father);
  HandleManager::Instance().PublishPending();
  Entity* entity = Build();
  ASSERT_TRUE(entity->AttachTo(father));
  const Bytes fields = Fields(Write(*entity));
  Release();
  std::mt19937 random(37);
  for (int round = 0; round < 1000; ++round) {
    {
      Entity copy;
      if (ReadSerializer(StreamTest::Mutate(fields, random), copy)) copy.PostLoadInitialize(0, nullptr);
      LoadingService::ClearQueuedRequests();
      LoadingService::FreeLateSetUps();
      copy.Finalize();
    }
    ASSERT_EQ(father->hierarchy, nullptr) << "a child that went left its father";
  }
}

}  // namespace EntityStoredFormTestFile
