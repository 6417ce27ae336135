// The game-state snapshot: capture, restore, its stored form and copies.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>

#include "engine/core/GameStateData.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "tests/engine/RecordStreamSupport.h"

// One persistent field (flag 0x20) and one that is not; it writes its fields as the stored classes do.
class GsBoard : public ManagedObject {
  GLS_CLASS(GsBoard)
  float Speed = 0;
  uint32_t Plain = 0;
  void Serialize(Serializer& s) override {
    s.state.currentObject = this;
    if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
    const ClassDescriptor* d = &s_descriptor;
    for (uint16_t i = 0; i < d->propertyCount; ++i)
      s.SerializeValueByKind(reinterpret_cast<char*>(this) + LayoutWord::GetOffset(d->properties[i].layout),
                             &d->properties[i], false);
    s.EndObject();
  }
};

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kBoardProperties[] = {
    MakeProperty(0x21, "Speed", 0, TypeCode::Kind(ValueKind::Float), offsetof(GsBoard, Speed)),
    MakeProperty(0x01, "Plain", 0, TypeCode::Kind(ValueKind::U32), offsetof(GsBoard, Plain)),
};
#pragma GCC diagnostic pop
}  // namespace
GLS_REGISTER_CLASS(GsBoard, ManagedObject, .properties = PropertyTable(kBoardProperties))

namespace {

using namespace RecordStream;

class GameStateDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               GsBoard::GetStaticDescriptor(), GameStateData::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    board = static_cast<GsBoard*>(ObjectFactory::Create<GsBoard>(8001, nullptr));
  }
  void TearDown() override { DestroyManagedObject(board); }
  bool Read(const Bytes& bytes, Object& object) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return object.SerializeProperties(r); });
  }
  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource items;
  GsBoard* board = nullptr;
};

TEST_F(GameStateDataTest, RestorePutsBackTheCapturedPersistentValues) {
  GameStateData snapshot;
  EXPECT_EQ(snapshot.Restore(), 0u);  // empty: nothing, no report
  board->Speed = 12.5f;
  board->Plain = 3;
  ASSERT_TRUE(snapshot.Capture(board));
  EXPECT_EQ(snapshot.PropertyCount, 1u);
  board->Speed = 1.0f;
  board->Plain = 9;
  EXPECT_EQ(snapshot.Restore(), 1u);
  EXPECT_EQ(board->Speed, 12.5f);
  EXPECT_EQ(board->Plain, 9u);  // not persistent: untouched

  const uint32_t keys = snapshot.PropertyKeyBuffer.Count();
  EXPECT_FALSE(snapshot.Capture(nullptr));
  EXPECT_EQ(snapshot.PropertyCount, 1u);
  EXPECT_EQ(snapshot.PropertyKeyBuffer.Count(), keys);
}

TEST_F(GameStateDataTest, StoredFormAndCopiesKeepTheSnapshot) {
  GameStateData snapshot;
  board->Speed = 4.0f;
  ASSERT_TRUE(snapshot.Capture(board));
  Bytes b;
  U32(b, snapshot.PropertyCount);
  for (const EngineArray<uint8_t>* buffer : {&snapshot.PropertyKeyBuffer, &snapshot.DataBuffer}) {
    U32(b, buffer->Count());
    b.insert(b.end(), buffer->Data(), buffer->Data() + buffer->Count());
  }
  GameStateData loaded;
  ASSERT_TRUE(Read(b, loaded));
  EXPECT_EQ(loaded.PropertyCount, snapshot.PropertyCount);
  ASSERT_EQ(loaded.DataBuffer.Count(), snapshot.DataBuffer.Count());
  EXPECT_EQ(0, std::memcmp(loaded.DataBuffer.Data(), snapshot.DataBuffer.Data(), loaded.DataBuffer.Count()));
  auto* copy = static_cast<GameStateData*>(snapshot.Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->PropertyCount, 1u);
  board->Speed = 0;
  EXPECT_EQ(copy->Restore(), 1u);
  EXPECT_EQ(board->Speed, 4.0f);
  DestroyManagedObject(copy);

  // A version header other than 1 restores nothing.
  loaded.PropertyKeyBuffer[0] ^= 0x02;
  board->Speed = 0;
  (void)loaded.Restore();
  EXPECT_EQ(board->Speed, 0.0f);

  std::mt19937 random(6121);
  for (int round = 0; round < 1500; ++round) {
    Bytes damaged = b;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) damaged.resize(random() % damaged.size());
    GameStateData target;
    if (Read(damaged, target)) (void)target.Restore();
  }
}

}  // namespace
