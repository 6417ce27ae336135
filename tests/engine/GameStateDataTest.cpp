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
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/serialization/values/PropertyDataRecorder.h"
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

// A plain structure held as an array element, with an array of its own.
struct GsGate {
  GLS_STRUCT(GsGate)
  uint32_t number = 0;
  EngineArray<float> splits;
};

// Arrays of values, of texts and of structures marked for capture, one that is not, a value
// reached only through accessors, and a dynamic-property block (values stored indirectly).
class GsRun : public ManagedObject {
  GLS_CLASS(GsRun)
  ~GsRun() override {
    for (SimpleString& name : names) name.Free();
    dynamic.Clear();
  }
  EngineArray<float> times;
  SimpleString names[2];
  BigEngineArray<GsGate> gates;
  EngineArray<uint32_t> plain;
  uint32_t hidden = 0;
  Handle self;  // a handle to the object the walk is in: still captured, as its id
  DynamicProperties dynamic;
  uint32_t notified = 0;

  void WatchDynamic() {
    dynamic.ownerOffset = static_cast<uint32_t>(reinterpret_cast<char*>(&dynamic) - reinterpret_cast<char*>(this));
    dynamic.changeCallback = [](void* owner, uint32_t) { static_cast<GsRun*>(owner)->notified++; };
  }
  static void GetHidden(const void* self, void* value) { std::memcpy(value, &static_cast<const GsRun*>(self)->hidden, 4); }
  static void SetHidden(void* self, const void* value) { std::memcpy(&static_cast<GsRun*>(self)->hidden, value, 4); }
};

// An object it owns, not registered (its values are captured through the team), and one it
// only points at (captured on its own, never through the team).
class GsTeam : public ManagedObject {
  GLS_CLASS(GsTeam)
  ~GsTeam() override {
    if (owned) DestroyManagedObject(owned);
  }
  GsBoard* owned = nullptr;
  GsBoard* borrowed = nullptr;
};

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kTeamProperties[] = {
    MakeProperty(0x201, "Owned", GsBoard::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), offsetof(GsTeam, owned)),
    MakeProperty(0x21, "Borrowed", GsBoard::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), offsetof(GsTeam, borrowed)),
};
PropertyRecord kGateProperties[] = {
    MakeProperty(0x01, "Number", 0, TypeCode::Kind(ValueKind::U32), offsetof(GsGate, number)),
    MakeProperty(0x01, "Splits", 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::Float), offsetof(GsGate, splits)),
};
PropertyRecord kRunProperties[] = {
    MakeProperty(0x21, "Times", 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::Float), offsetof(GsRun, times)),
    MakeProperty(0x21, "Names", 0, TypeCode::StaticArray(ValueKind::String, 2), offsetof(GsRun, names)),
    MakeProperty(0x21, "Gates", GsGate::kClassId, TypeCode::Array(ValueKind::BigArray, ValueKind::BaseObject),
                 offsetof(GsRun, gates)),
    MakeProperty(0x01, "Plain", 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::U32), offsetof(GsRun, plain)),
    MakeProperty(0x31 | PropertyFlag::HasGetter | PropertyFlag::HasSetter, "Hidden", 0,
                 TypeCode::Kind(ValueKind::U32), 0, 0, &GsRun::GetHidden, &GsRun::SetHidden),
    MakeProperty(0x21, "Self", GsRun::kClassId, TypeCode::Kind(ValueKind::Handle), offsetof(GsRun, self)),
};
#pragma GCC diagnostic pop
}  // namespace
GLS_REGISTER_STRUCT(GsGate, .properties = PropertyTable(kGateProperties))
GLS_REGISTER_CLASS(GsTeam, ManagedObject, .properties = PropertyTable(kTeamProperties))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
GLS_REGISTER_CLASS(GsRun, ManagedObject, .flags = ClassFlag::DynamicProperties,
                   .properties = PropertyTable(kRunProperties), .memberOffset = offsetof(GsRun, dynamic))
#pragma GCC diagnostic pop

namespace {

using namespace RecordStream;

class GameStateDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               GsBoard::GetStaticDescriptor(), GameStateData::GetStaticDescriptor(),
                               GsGate::GetStaticDescriptor(), GsRun::GetStaticDescriptor(),
                               GsTeam::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    board = static_cast<GsBoard*>(ObjectFactory::Create<GsBoard>(8001, nullptr));
  }
  void TearDown() override {
    DestroyManagedObject(board);
    if (run) DestroyManagedObject(run);
  }

  static constexpr uint32_t kGrip = 0x6A11u;  // the dynamic property's id

  // A run with three times, two names, three gates of 1, 2 and 3 splits, a hidden value and a
  // dynamic float marked for capture.
  void MakeRun() {
    run = static_cast<GsRun*>(ObjectFactory::Create<GsRun>(8002, nullptr));
    ASSERT_NE(run, nullptr);
    for (float t : {1.5f, 2.5f, 3.5f}) run->times.PushBack(t);
    SetText(run->names[0], "left");
    SetText(run->names[1], "right");
    ASSERT_TRUE(run->gates.Resize(3));
    for (uint32_t g = 0; g < 3; ++g) {
      run->gates[g].number = 10 + g;
      for (uint32_t k = 0; k <= g; ++k) run->gates[g].splits.PushBack(100.0f * static_cast<float>(g) + static_cast<float>(k));
    }
    run->plain.PushBack(7);
    run->hidden = 42;
    run->self.FromId(8002);
    run->WatchDynamic();
    const uint64_t floatType = static_cast<uint64_t>(TypeCode::Kind(ValueKind::Float)) << 32;
    ASSERT_NE(DynamicProperties::AddToSlot(run->dynamic, kGrip, 0x20, floatType), nullptr);
    ASSERT_TRUE(run->dynamic.Set(kGrip, 0.75f));
  }
  static void SetText(SimpleString& text, const char* value) {
    text.Free();
    text.Resize(static_cast<uint32_t>(std::strlen(value)));
    std::memcpy(text.text, value, std::strlen(value));
  }
  float Grip() const {
    float grip = 0;
    run->dynamic.Get(kGrip, &grip);
    return grip;
  }
  PropertyDataRecorder::ReplayResult Replay(const GameStateData& snapshot) const {
    return PropertyDataRecorder::ReplayBytes(snapshot.PropertyKeyBuffer.Data(), snapshot.PropertyKeyBuffer.Count(),
                                             snapshot.DataBuffer.Data(), snapshot.DataBuffer.Count(),
                                             snapshot.PropertyCount);
  }
  GsRun* run = nullptr;
  bool Read(const Bytes& bytes, Object& object) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return object.SerializeProperties(r); });
  }
  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource items;
  GsBoard* board = nullptr;
};

TEST_F(GameStateDataTest, ArraysAndIndirectValuesRoundTrip) {
  MakeRun();
  GameStateData snapshot;
  ASSERT_TRUE(snapshot.Capture(run));
  // 3 times, 2 names, 3 gate numbers and 6 splits, the hidden value, the handle, the dynamic grip.
  EXPECT_EQ(snapshot.PropertyCount, 17u);

  // Everything changes, nothing grows or shrinks: every record lands where it was taken.
  for (float& t : run->times) t = -1;
  SetText(run->names[1], "x");
  for (GsGate& gate : run->gates) {
    gate.number = 0;
    for (float& split : gate.splits) split = -1;
  }
  run->plain[0] = 8;
  run->hidden = 0;
  run->self.Reset();
  ASSERT_TRUE(run->dynamic.Set(kGrip, 0.0f));
  const uint32_t notifiedBefore = run->notified;
  EXPECT_EQ(snapshot.Restore(), 17u);
  ASSERT_EQ(run->times.Count(), 3u);
  EXPECT_EQ(run->times[2], 3.5f);
  EXPECT_STREQ(run->names[0].text, "left");
  EXPECT_STREQ(run->names[1].text, "right");
  for (uint32_t g = 0; g < 3; ++g) {
    EXPECT_EQ(run->gates[g].number, 10 + g);
    ASSERT_EQ(run->gates[g].splits.Count(), g + 1);
    EXPECT_EQ(run->gates[g].splits[g], 100.0f * static_cast<float>(g) + static_cast<float>(g));
  }
  EXPECT_EQ(run->plain[0], 8u);  // not marked
  EXPECT_EQ(run->hidden, 42u);   // through the setter
  EXPECT_EQ(run->self.GetId(), 8002u);
  EXPECT_EQ(Grip(), 0.75f);      // in the dynamic block, and its owner was told
  EXPECT_EQ(run->notified, notifiedBefore + 1);
}

// Arrays that grew or shrank since the capture: elements still there take their values, extra
// ones keep theirs, missing ones are reported and never written outside their array.
TEST_F(GameStateDataTest, ArraysThatChangedSizeTakeOnlyTheElementsTheyStillHave) {
  MakeRun();
  GameStateData snapshot;
  ASSERT_TRUE(snapshot.Capture(run));
  run->times.PushBack(9.0f);       // grew: element 3 is not in the snapshot
  run->times[0] = 0;
  run->gates[2].splits.SetCount(1);  // shrank: splits 1 and 2 of gate 2 are gone
  ASSERT_TRUE(run->gates.Resize(2));  // gate 2 survives only as far as its own array goes
  run->gates[1].splits[1] = 0;
  const float* times = run->times.Data();
  const auto result = Replay(snapshot);
  EXPECT_TRUE(result.complete);
  // Gate 2: its number and its three splits name an element the gates array no longer has.
  EXPECT_EQ(result.missing, 4u);
  EXPECT_EQ(result.skipped, 4u);
  EXPECT_EQ(result.applied, 13u);
  ASSERT_EQ(run->times.Count(), 4u);
  EXPECT_EQ(run->times.Data(), times);
  EXPECT_EQ(run->times[0], 1.5f);
  EXPECT_EQ(run->times[3], 9.0f);
  ASSERT_EQ(run->gates.Count(), 2u);
  EXPECT_EQ(run->gates[1].splits[1], 101.0f);
}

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

TEST_F(GameStateDataTest, OwnedObjectsAreCapturedThroughTheirOwnerOthersOnTheirOwn) {
  auto* team = static_cast<GsTeam*>(ObjectFactory::Create<GsTeam>(8003, nullptr));
  ASSERT_NE(team, nullptr);
  team->owned = static_cast<GsBoard*>(ObjectFactory::Create<GsBoard>(0, nullptr));
  ASSERT_NE(team->owned, nullptr);
  team->borrowed = board;
  team->owned->Speed = 5;
  board->Speed = 7;
  GameStateData snapshot;
  ASSERT_TRUE(snapshot.Capture(team));
  EXPECT_EQ(snapshot.PropertyCount, 1u);  // the owned board's speed; the borrowed one is not entered
  team->owned->Speed = 0;
  board->Speed = 0;
  EXPECT_EQ(snapshot.Restore(), 1u);
  EXPECT_EQ(team->owned->Speed, 5.0f);
  EXPECT_EQ(board->Speed, 0.0f);
  DestroyManagedObject(team);
}

// Snapshots come back from saved data: damaged key and value buffers never write outside a
// property or an array, and never change an array's size.
TEST_F(GameStateDataTest, SeededDamageOfAnArraySnapshot) {
  MakeRun();
  GameStateData valid;
  ASSERT_TRUE(valid.Capture(run));
  const Bytes keys(valid.PropertyKeyBuffer.Data(), valid.PropertyKeyBuffer.Data() + valid.PropertyKeyBuffer.Count());
  const Bytes values(valid.DataBuffer.Data(), valid.DataBuffer.Data() + valid.DataBuffer.Count());
  std::mt19937 random(35223);
  for (int round = 0; round < 3000; ++round) {
    Bytes k = keys, v = values;
    uint32_t count = valid.PropertyCount;
    switch (random() % 3) {
      case 0: k = StreamTest::Mutate(keys, random); break;
      case 1: v = StreamTest::Mutate(values, random); break;
      default: count = random() % 2 ? count + random() % 8 : static_cast<uint32_t>(random()); break;
    }
    (void)PropertyDataRecorder::ReplayBytes(k.data(), static_cast<uint32_t>(k.size()), v.data(),
                                            static_cast<uint32_t>(v.size()), count);
    ASSERT_EQ(run->times.Count(), 3u);
    ASSERT_EQ(run->gates.Count(), 3u);
    ASSERT_EQ(run->gates[2].splits.Count(), 3u);
  }
}

}  // namespace
