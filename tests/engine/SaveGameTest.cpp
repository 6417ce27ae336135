#include "engine/managed/saves/SaveGame.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PropertyTestSupport.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/properties/PropertyOverride.h"
#include "engine/managed/saves/SaveDevice.h"
#include "engine/managed/saves/SaveGameCodec.h"
#include "platform/os/UserFolders.h"
#include "runtime/tolm/files/AtomicFile.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/math/Vector.h"
#include "tests/common/TempFolder.h"
#include "tests/engine/RecordStreamSupport.h"

// A persistent object with two saved properties, one that is not saved and a saved position.
class SgPlayer : public ManagedObject {
  GLS_CLASS(SgPlayer)
  float score = 0;
  int32_t lives = 0;
  uint32_t unsaved = 0;
  zovVector3 position{};
  EngineArray<float> history;
};

// Owns its players through a saved array of pointers.
class SgSquad : public ManagedObject {
  GLS_CLASS(SgSquad)
  EngineArray<SgPlayer*> members;
};

// Refers to a player it does not own.
class SgTeam : public ManagedObject {
  GLS_CLASS(SgTeam)
  SharedPtr captain;
  ~SgTeam() override { captain.Reset(); }
};

namespace SaveGameTestFile {
constexpr uint32_t kSaved = SaveGameObject::kSaveFlag | 0x1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kPlayerProperties[] = {
    MakeProperty(kSaved, "Score", 0, TypeCode::Kind(ValueKind::Float), offsetof(SgPlayer, score)),
    MakeProperty(kSaved, "Lives", 0, TypeCode::Kind(ValueKind::S32), offsetof(SgPlayer, lives)),
    MakeProperty(0x1, "Unsaved", 0, TypeCode::Kind(ValueKind::U32), offsetof(SgPlayer, unsaved)),
    MakeProperty(kSaved, "Position", 0, TypeCode::Kind(ValueKind::Vector3), offsetof(SgPlayer, position)),
    MakeProperty(kSaved, "History", 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::Float),
                 offsetof(SgPlayer, history)),
};
#pragma GCC diagnostic pop
}  // namespace SaveGameTestFile
using namespace SaveGameTestFile;  // names above stay visible to the rest of this file
GLS_REGISTER_CLASS(SgPlayer, ManagedObject, .properties = PropertyTable(SaveGameTestFile::kPlayerProperties))

namespace SaveGameTestFile {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kSquadProperties[] = {
    MakeProperty(kSaved | 0x200, "Members", SgPlayer::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr),
                 offsetof(SgSquad, members)),
};
PropertyRecord kTeamProperties[] = {
    MakeProperty(kSaved, "Captain", SgPlayer::kClassId, TypeCode::Kind(ValueKind::Reference), offsetof(SgTeam, captain)),
};
#pragma GCC diagnostic pop
}  // namespace SaveGameTestFile
using namespace SaveGameTestFile;  // names above stay visible to the rest of this file
GLS_REGISTER_CLASS(SgSquad, ManagedObject, .properties = PropertyTable(SaveGameTestFile::kSquadProperties))

// A player who owns nothing but refers to a rival.
class SgCoach : public SgPlayer {
  GLS_CLASS(SgCoach)
  SharedPtr rival;
  ~SgCoach() override { rival.Reset(); }
};
namespace SaveGameTestFile {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kCoachProperties[] = {
    MakeProperty(0x1, "Rival", SgPlayer::kClassId, TypeCode::Kind(ValueKind::Reference), offsetof(SgCoach, rival)),
};
#pragma GCC diagnostic pop
}  // namespace SaveGameTestFile
using namespace SaveGameTestFile;  // names above stay visible to the rest of this file
GLS_REGISTER_CLASS(SgCoach, SgPlayer, .properties = PropertyTable(SaveGameTestFile::kCoachProperties))

// A class whose properties are reached through overrides (class flag 0x2000); its speed is one
// the game changes only through its override (record flag 0x80).
class SgTuning : public ManagedObject {
  GLS_CLASS(SgTuning)
  float speed = 0;
  float grip = 0;
};
namespace SaveGameTestFile {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kTuningProperties[] = {
    MakeProperty(kSaved | 0x80, "Speed", 0, TypeCode::Kind(ValueKind::Float), offsetof(SgTuning, speed)),
    MakeProperty(kSaved, "Grip", 0, TypeCode::Kind(ValueKind::Float), offsetof(SgTuning, grip)),
};
#pragma GCC diagnostic pop
}  // namespace SaveGameTestFile
using namespace SaveGameTestFile;  // names above stay visible to the rest of this file
GLS_REGISTER_CLASS(SgTuning, ManagedObject, .flags = 0x2000, .properties = PropertyTable(SaveGameTestFile::kTuningProperties))
GLS_REGISTER_CLASS(SgTeam, ManagedObject, .properties = PropertyTable(SaveGameTestFile::kTeamProperties))

namespace SaveGameTestFile {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const SaveGame& saveGame) {
  uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_TRUE(SaveGameCodec::Encode(saveGame, &data, &size));
  Bytes bytes(data, data + size);
  Tolm::MemFree(data);
  return bytes;
}

PropertyPath OneNode(uint32_t id, uint16_t index = PropertyPathNode::kNoIndex) {
  PropertyPath path;
  PropertyPathNode node;
  node.PropertyID = static_cast<int32_t>(id);
  node.SetIndex(index);
  path.PathNodes.PushBack(node);
  return path;
}

PropertyPathArray Paths(std::initializer_list<PropertyPath> list) {
  PropertyPathArray paths;
  for (const PropertyPath& path : list) EXPECT_NE(paths.PushBack(path), nullptr);
  return paths;
}

SavedValue Value(ValueKind kind, const void* native, size_t size, uint32_t typeId = 0) {
  SavedValue v;
  v.type = SaveValue::MakeType(TypeCode::Kind(kind), typeId);
  v.bytes.assign(static_cast<const uint8_t*>(native), static_cast<const uint8_t*>(native) + size);
  return v;
}

// Two records: a float and a vector; a u16 array and an enum.
std::unique_ptr<SaveGame> SmallSave() {
  auto save = std::make_unique<SaveGame>();
  auto first = std::make_unique<SaveGameObject>();
  first->objectId = 0x10;
  const float f = 2.5f;
  const float v[3] = {1, -2, 0.5f};
  first->paths = Paths({OneNode(0xAABBCCDD), OneNode(0x01020304, 3)});
  first->values = {Value(ValueKind::Float, &f, 4), Value(ValueKind::Vector3, v, 12)};
  auto second = std::make_unique<SaveGameObject>();
  second->objectId = 0x20;
  SavedValue array;
  array.type = SaveValue::MakeType(TypeCode::Array(ValueKind::SmallArray, ValueKind::U16), 0);
  const uint16_t elements[3] = {1, 0x0203, 0xFFFF};
  array.elementCount = 3;
  array.bytes.assign(reinterpret_cast<const uint8_t*>(elements), reinterpret_cast<const uint8_t*>(elements) + 6);
  const uint32_t e = 7;
  PropertyPath whole = OneNode(0x55);
  whole.WholeArray = true;
  second->paths = Paths({whole, OneNode(0x66)});
  second->values = {array, Value(ValueKind::Enum, &e, 4, 0x12345678)};
  EXPECT_TRUE(save->AppendRecord(std::move(first)));
  EXPECT_TRUE(save->AppendRecord(std::move(second)));
  return save;
}

void SetU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) b[at + i] = static_cast<uint8_t>(v);
}

// ---- the codec ----

TEST(SaveGameCodecTest, EmptySaveIsFourteenBytes) {
  SaveGame empty;
  const Bytes expected = {0x00, 0x00, 0x00, 0x0E, 0x12, 0x34, 0xFE, 0xDC, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Encode(empty), expected);
  auto decoded = SaveGameCodec::Decode(expected.data(), expected.size());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->RecordCount(), 0u);
}

// A record with one one-node path and a vector: every field in place, components byte-reversed.
TEST(SaveGameCodecTest, RecordLayoutMatchesAHandBuiltFixture) {
  SaveGame save;
  auto record = std::make_unique<SaveGameObject>();
  record->objectId = 0x01020304;
  record->paths = Paths({OneNode(0xA1B2C3D4)});
  const float v[3] = {1.0f, 2.0f, -1.0f};  // 3F800000 40000000 BF800000
  record->values = {Value(ValueKind::Vector3, v, 12)};
  ASSERT_TRUE(save.AppendRecord(std::move(record)));
  const Bytes bytes = Encode(save);
  const uint32_t typeWord = TypeCode::Kind(ValueKind::Vector3);
  Bytes expected = {0, 0, 0, 0, 0x12, 0x34, 0xFE, 0xDC, 0x00, 0x0F, 0, 0, 0, 1,  // header
                    0x01, 0x02, 0x03, 0x04, 0, 0, 0, 1,                       // id, one path
                    0, 0, 0, 0, 1, 0xA1, 0xB2, 0xC3, 0xD4, 0xFF, 0xFF,        // the path (11 bytes)
                    0, 0, 0, 1,                                               // one value
                    static_cast<uint8_t>(typeWord >> 24), static_cast<uint8_t>(typeWord >> 16),
                    static_cast<uint8_t>(typeWord >> 8), static_cast<uint8_t>(typeWord), 0, 0, 0, 0,
                    0, 0, 0, 12,  // area
                    0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0xBF, 0x80, 0, 0};
  SetU32(expected, 0, static_cast<uint32_t>(expected.size()));
  EXPECT_EQ(bytes, expected);
  // An empty record takes 16 bytes.
  SaveGame bare;
  auto empty = std::make_unique<SaveGameObject>();
  empty->objectId = 9;
  ASSERT_TRUE(bare.AppendRecord(std::move(empty)));
  EXPECT_EQ(Encode(bare).size(), 14u + 16u);
}

TEST(SaveGameCodecTest, DecodingThenEncodingGivesTheSameBytes) {
  const Bytes bytes = Encode(*SmallSave());
  auto decoded = SaveGameCodec::Decode(bytes.data(), bytes.size());
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(decoded->RecordCount(), 2u);
  EXPECT_EQ(decoded->Record(0).GetObjectID(), 0x10u);
  EXPECT_TRUE(decoded->Record(1).paths[0].WholeArray);
  EXPECT_EQ(decoded->Record(0).paths[1].PathNodes[0].GetIndex(), 3u);
  EXPECT_EQ(decoded->Record(1).values[0].elementCount, 3u);
  // A record of an object not loaded has no live object yet.
  EXPECT_EQ(decoded->Record(0).GetObject(), nullptr);
  EXPECT_EQ(Encode(*decoded), bytes);
}

// Every refusal is clean: no object, nothing read past the buffer (ASan watches the reads).
TEST(SaveGameCodecTest, DamagedFilesAreRefused) {
  const Bytes good = Encode(*SmallSave());
  ASSERT_NE(SaveGameCodec::Decode(good.data(), good.size()), nullptr);
  // Offsets in the fixture: record 1 at 14, its second path's node count at 14+8+11+1.
  struct Change {
    const char* name;
    size_t at;
    uint8_t value;
  };
  const size_t record2 = 14 + 8 + 11 + 11 + 4 + 16 + 4 + 4 + 12;
  const Change changes[] = {
      {"signature", 5, 0x35},
      {"version", 9, 0x0E},
      {"length field", 3, 0x00},
      {"record count too big", 13, 0x03},
      {"whole-array byte not 0 or 1", 22, 2},
      {"node count past the end", 26, 0x40},
      {"path count past the end", 21, 0x09},
      {"value count unlike path count", 14 + 8 + 22 + 3, 1},
      {"kind out of range (a handle)", 14 + 8 + 22 + 4 + 1, static_cast<uint8_t>(ValueKind::Handle)},
      {"ids not ascending", record2 + 3, 0x10},
      {"zero object id", record2 + 3, 0x00},
      {"array count too big", record2 + 8 + 22 + 4 + 16 + 4, 0x40},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.at, good.size());
    Bytes bad = good;
    ASSERT_NE(bad[c.at], c.value);
    bad[c.at] = c.value;
    SaveLoadError error = SaveLoadError_None;
    EXPECT_EQ(SaveGameCodec::Decode(bad.data(), bad.size(), &error), nullptr);
    EXPECT_EQ(error, SaveLoadError_SaveCorrupted);
  }
  // A trailing byte, even with the length field made to match.
  Bytes longer = good;
  longer.push_back(0);
  SetU32(longer, 0, static_cast<uint32_t>(longer.size()));
  EXPECT_EQ(SaveGameCodec::Decode(longer.data(), longer.size()), nullptr);
  // Every truncation, with the length field left and with it made to match.
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(SaveGameCodec::Decode(cut.data(), cut.size()), nullptr) << n;
    if (n >= 4) {
      SetU32(cut, 0, static_cast<uint32_t>(n));
      EXPECT_EQ(SaveGameCodec::Decode(cut.data(), cut.size()), nullptr) << n;
    }
  }
}

// Seeded, bounded mutations: decoding never reads out of bounds or crashes, and whatever it
// accepts encodes again without loss of records.
TEST(SaveGameCodecTest, SeededMutationsAreHandled) {
  const Bytes good = Encode(*SmallSave());
  std::mt19937 random(0x5A7E);
  for (int round = 0; round < 3000; ++round) {
    Bytes bad = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % bad.size();
      switch (random() % 4) {
        case 0: bad[at] = static_cast<uint8_t>(random()); break;
        case 1: bad[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        case 2: bad.resize(at + 1); break;
        default: bad.insert(bad.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random())); break;
      }
    }
    if (random() % 2 && bad.size() >= 4) SetU32(bad, 0, static_cast<uint32_t>(bad.size()));
    auto decoded = SaveGameCodec::Decode(bad.data(), bad.size());
    if (decoded) {
      EXPECT_EQ(Encode(*decoded).size(), bad.size()) << round;
    }
  }
}

// ---- records ----

class SaveGameRecordTest : public PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    classes.RegisterClass(SaveGameObject::GetStaticDescriptor());
    classes.RegisterClass(SaveGame::GetStaticDescriptor());
    classes.RegisterClass(SgPlayer::GetStaticDescriptor());
    classes.RegisterClass(SgSquad::GetStaticDescriptor());
    classes.RegisterClass(SgTeam::GetStaticDescriptor());
    classes.RegisterClass(SgTuning::GetStaticDescriptor());
    classes.RegisterClass(SgCoach::GetStaticDescriptor());
    classes.Validate();
  }
};

// Without the signature the buffer is refused, never handed to the general object loader; a
// non-save object is not encoded.
TEST_F(SaveGameRecordTest, CodecReadRefusesForeignBuffersAndWriteForeignObjects) {
  SaveGameCodec codec;
  Bytes foreign(64, 0);
  SetU32(foreign, 0, 64);
  EXPECT_EQ(codec.Read(SaveGame::kDefaultObjectId, foreign.data(), foreign.size()), nullptr);
  EXPECT_EQ(codec.Read(SaveGame::kDefaultObjectId, nullptr, 0), nullptr);
  Object plain;
  void* data = reinterpret_cast<void*>(1);
  size_t size = 5;
  EXPECT_FALSE(codec.Write(&plain, &data, &size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  auto save = SmallSave();
  ASSERT_TRUE(codec.Write(save.get(), &data, &size));
  Object* read = codec.Read(SaveGame::kDefaultObjectId, data, size);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(static_cast<SaveGame*>(read)->RecordCount(), 2u);
  delete read;
  Tolm::MemFree(data);
}

TEST_F(SaveGameRecordTest, AddObjectRecordsOnlySavedPropertiesOnce) {
  // The class ids other data refers to.
  EXPECT_EQ(SaveGame::kClassId, 0xBDBE3B52u);
  EXPECT_EQ(SaveGameObject::kClassId, 0x089DDA5Bu);
  SgPlayer* player = Make<SgPlayer>();
  player->score = 3;
  player->lives = 2;
  SaveGame save;
  save.AddObject(player);
  save.AddObject(player);
  ASSERT_EQ(save.RecordCount(), 1u);
  const SaveGameObject& record = save.Record(0);
  ASSERT_EQ(record.PathCount(), 4u);  // Score, Lives, Position, History; not Unsaved
  // The array of plain values is one path for the whole array.
  EXPECT_TRUE(record.paths[3].WholeArray);
  EXPECT_FALSE(record.paths[0].WholeArray);
  EXPECT_EQ(record.paths[0].PathNodes[0].PropertyID, static_cast<int32_t>(StringId("Score")));
  EXPECT_EQ(record.paths[1].PathNodes[0].PropertyID, static_cast<int32_t>(StringId("Lives")));
  float captured = 0;
  std::memcpy(&captured, record.values[0].bytes.data(), 4);
  EXPECT_EQ(captured, 3.0f);
  // A changed class layout rebuilds the record from the live object.
  SaveGameObject& kept = save.Record(0);
  ASSERT_TRUE(kept.paths.Resize(1));
  kept.values.resize(1);
  player->lives = 8;
  save.AddObject(player);
  EXPECT_EQ(save.Record(0).PathCount(), 1u);  // same layout: left alone
  kept.layoutSignature ^= 1;
  save.AddObject(player);
  ASSERT_EQ(save.Record(0).PathCount(), 4u);
  int32_t lives = 0;
  std::memcpy(&lives, save.Record(0).values[1].bytes.data(), 4);
  EXPECT_EQ(lives, 8);
  // An object without an id is neither added nor found.
  SgPlayer loose;
  save.AddObject(&loose);
  EXPECT_EQ(save.RecordCount(), 1u);
  EXPECT_FALSE(save.FindRecord(&loose, nullptr));
  EXPECT_TRUE(save.FindRecord(player, nullptr));
}

// Capture, change, restore: the live object gets the captured values back; the unsaved property
// keeps its live value. The same holds after the save went through the file format.
TEST_F(SaveGameRecordTest, CaptureRestoreAndFileRoundTrip) {
  SgPlayer* a = Make<SgPlayer>();
  SgPlayer* b = Make<SgPlayer>();
  SaveGame save;
  save.AddObject(b);
  save.AddObject(a);
  ASSERT_EQ(save.RecordCount(), 2u);
  EXPECT_LT(save.Record(0).GetObjectID(), save.Record(1).GetObjectID());
  a->score = 10, a->lives = 4, a->position = zovVector3{1, 2, 3};
  for (float f : {1.5f, 2.5f, 3.5f}) a->history.PushBack(f);
  b->score = 20;
  save.CaptureAll();
  const Bytes file = Encode(save);
  a->score = -1, a->lives = 0, a->unsaved = 99, a->position = zovVector3{};
  a->history.Reset();
  a->history.PushBack(9.0f);
  b->score = -2;
  save.RestoreAll();
  EXPECT_EQ(a->score, 10.0f);
  EXPECT_EQ(a->lives, 4);
  EXPECT_EQ(a->unsaved, 99u);
  EXPECT_EQ(a->position.y, 2.0f);
  EXPECT_EQ(b->score, 20.0f);
  ASSERT_EQ(a->history.Count(), 3u);
  EXPECT_EQ(a->history[2], 3.5f);
  a->score = -1;
  a->history.Reset();
  auto loaded = SaveGameCodec::Decode(file.data(), file.size());
  ASSERT_NE(loaded, nullptr);
  loaded->Restore(a);
  EXPECT_EQ(a->score, 10.0f);
  ASSERT_EQ(a->history.Count(), 3u);
  EXPECT_EQ(a->history[0], 1.5f);
}

// A saved array of objects is walked element by element: each path starts with the array's node
// and the element's index, and everything below the saved property is saved.
TEST_F(SaveGameRecordTest, ObjectArraysAreRecordedPerElement) {
  SgSquad* squad = Make<SgSquad>();
  SgPlayer* first = Make<SgPlayer>();
  SgPlayer* second = Make<SgPlayer>();
  squad->members.PushBack(first);
  squad->members.PushBack(second);
  second->unsaved = 6;
  SaveGame save;
  save.AddObject(squad);
  ASSERT_EQ(save.RecordCount(), 1u);
  const SaveGameObject& record = save.Record(0);
  ASSERT_EQ(record.PathCount(), 10u);
  for (uint32_t i = 0; i < record.PathCount(); ++i) {
    const PropertyPath& path = record.paths[i];
    ASSERT_EQ(path.PathNodes.Count(), 2u) << i;
    EXPECT_EQ(path.PathNodes[0].PropertyID, static_cast<int32_t>(StringId("Members")));
    EXPECT_EQ(path.PathNodes[0].GetIndex(), i / 5) << i;
    EXPECT_EQ(path.WholeArray, path.PathNodes[1].PropertyID == static_cast<int32_t>(StringId("History"))) << i;
  }
  second->unsaved = 0;
  save.RestoreAll();
  EXPECT_EQ(second->unsaved, 6u);
}

// A reference under a saved property is followed only when the record asks for it.
TEST_F(SaveGameRecordTest, ReferencesAreFollowedOnlyOnRequest) {
  SgTeam* team = Make<SgTeam>();
  SgPlayer* captain = Make<SgPlayer>();
  team->captain.FromObject(captain);
  captain->score = 12;
  SaveGame save;
  save.AddObject(team);
  ASSERT_EQ(save.RecordCount(), 1u);
  SaveGameObject& record = save.Record(0);
  EXPECT_EQ(record.PathCount(), 0u);
  record.followReferences = true;
  record.Rebuild();
  ASSERT_EQ(record.PathCount(), 5u);
  EXPECT_EQ(record.paths[0].PathNodes[0].PropertyID, static_cast<int32_t>(StringId("Captain")));
  captain->score = 0;
  record.Restore();
  EXPECT_EQ(captain->score, 12.0f);
}

// The default save game is the SaveGame registered under 2104, and only a SaveGame.
TEST_F(SaveGameRecordTest, FindDefaultNeedsASaveGameUnderItsId) {
  EXPECT_EQ(SaveGame::FindDefault(), nullptr);
  SgPlayer* impostor = Make<SgPlayer>();
  objects.UnregisterObject(impostor);
  ASSERT_TRUE(objects.RegisterObject(impostor, SaveGame::kDefaultObjectId));
  EXPECT_EQ(SaveGame::FindDefault(), nullptr);
  objects.UnregisterObject(impostor);
  SaveGame save;
  ASSERT_TRUE(objects.RegisterObject(&save, SaveGame::kDefaultObjectId));
  EXPECT_EQ(SaveGame::FindDefault(), &save);
  objects.UnregisterObject(&save);
}

// A value is restored only into a property of exactly its type.
TEST_F(SaveGameRecordTest, RestoreNeedsAnExactTypeMatch) {
  SgPlayer* player = Make<SgPlayer>();
  player->lives = 5;
  SaveGame save;
  save.AddObject(player);
  SaveGameObject& record = save.Record(0);
  // Lives stored as an unsigned value: same size, other type.
  record.values[1].type = SaveValue::MakeType(TypeCode::Kind(ValueKind::U32), 0);
  std::memset(record.values[1].bytes.data(), 0x7F, 4);
  // Score stored as an array of floats.
  record.values[0].type = SaveValue::MakeType(TypeCode::Array(ValueKind::SmallArray, ValueKind::Float), 0);
  player->score = 1;
  save.RestoreAll();
  EXPECT_EQ(player->lives, 5);
  EXPECT_EQ(player->score, 1.0f);
}

// An overridden property is captured as the value its override holds (not yet the live one) and
// restored through the override, which writes it at the overrides' next update; a property
// without the mark is read and written directly.
TEST_F(SaveGameRecordTest, OverriddenPropertiesGoThroughTheirOverride) {
  PropertyOverrideManager overrides(16);
  SgTuning* tuning = Make<SgTuning>();
  tuning->speed = 3;
  tuning->grip = 4;
  SaveGame save;
  save.AddObject(tuning);
  ASSERT_EQ(save.Record(0).PathCount(), 2u);
  const PropertyRecord* speed = &SgTuning::GetStaticDescriptor()->properties[0];
  // The game asks for speed 9 through a deferred override: the live value is still 3.
  PropertyOverrideHandle game = overrides.BindRecord(speed, tuning, tuning, -1, false, false);
  ASSERT_FALSE(game.IsEmpty());
  const float asked = 9;
  game->SetValue(&asked);
  ASSERT_EQ(tuning->speed, 3.0f);
  save.CaptureAll();
  float captured = 0;
  std::memcpy(&captured, save.Record(0).values[0].bytes.data(), 4);
  EXPECT_EQ(captured, 9.0f);

  overrides.UpdateEntries();
  ASSERT_EQ(tuning->speed, 9.0f);
  tuning->grip = 0;
  const float later = 1;
  game->SetValue(&later);
  overrides.UpdateEntries();
  ASSERT_EQ(tuning->speed, 1.0f);
  save.RestoreAll();
  EXPECT_EQ(tuning->grip, 4.0f);    // directly
  EXPECT_EQ(tuning->speed, 1.0f);   // through the override: not before its update
  overrides.UpdateEntries();
  EXPECT_EQ(tuning->speed, 9.0f);
  // With nobody else holding the override, the restore's own binding still delivers the value.
  game.Release();
  overrides.UpdateEntries();
  tuning->speed = 2;
  save.RestoreAll();
  overrides.UpdateEntries();
  EXPECT_EQ(tuning->speed, 9.0f);
}

// References to one object move to another: only in properties declared as the reference class
// (or a class derived from it), and inside the objects such properties own.
TEST_F(SaveGameRecordTest, ReplaceReferencesFollowsDeclaredClassesAndOwnedObjects) {
  SgPlayer* a = Make<SgPlayer>();
  SgPlayer* b = Make<SgPlayer>();
  SgTeam* team = Make<SgTeam>();
  team->captain.FromObject(a);
  ReplaceReferences(team, SgTeam::kClassId, a, b, SgSquad::kClassId);
  EXPECT_EQ(team->captain.Get(), static_cast<HandleObject*>(a));
  ReplaceReferences(team, SgTeam::kClassId, a, b, SgPlayer::kClassId);
  EXPECT_EQ(team->captain.Get(), static_cast<HandleObject*>(b));
  ReplaceReferences(team, SgTeam::kClassId, a, b, SgPlayer::kClassId);  // nothing refers to a now
  EXPECT_EQ(team->captain.Get(), static_cast<HandleObject*>(b));

  SgCoach* coach = Make<SgCoach>();
  coach->rival.FromObject(a);
  SgSquad* squad = Make<SgSquad>();
  ASSERT_NE(squad->members.PushBack(coach), nullptr);
  ASSERT_NE(squad->members.PushBack(a), nullptr);
  ReplaceReferences(squad, SgSquad::kClassId, a, b, SgPlayer::kClassId);
  EXPECT_EQ(squad->members[0], coach);
  EXPECT_EQ(squad->members[1], b);
  EXPECT_EQ(coach->rival.Get(), static_cast<HandleObject*>(b));  // inside an owned member
  squad->members.Reset();
  coach->rival.Reset();
  team->captain.Reset();
}

TEST_F(SaveGameRecordTest, CopyMergeAndPrune) {
  SgPlayer* a = Make<SgPlayer>();
  SgPlayer* b = Make<SgPlayer>();
  SaveGame source, target;
  source.AddObject(a);
  source.AddObject(b);
  target.AddObject(a);
  // Reordered paths in the target are still matched.
  std::swap(target.Record(0).paths[0], target.Record(0).paths[2]);
  std::swap(target.Record(0).values[0], target.Record(0).values[2]);
  a->score = 7;
  a->position = zovVector3{4, 5, 6};
  source.CaptureAll();
  source.CopyValuesTo(target);
  float score = 0;
  std::memcpy(&score, target.Record(0).values[2].bytes.data(), 4);
  EXPECT_EQ(score, 7.0f);
  ASSERT_EQ(target.RecordCount(), 1u);
  // Missing records come from the template as copies; existing ones stay.
  SaveGameObject* kept = &target.Record(0);
  SaveGame::MergeMissingFrom(source, target);
  ASSERT_EQ(target.RecordCount(), 2u);
  EXPECT_EQ(&target.Record(0), kept);
  SaveGame empty;
  SaveGame::MergeMissingFrom(empty, target);
  EXPECT_EQ(target.RecordCount(), 2u);
  // Records of objects no longer loaded are pruned.
  Destroy(b);
  target.PruneUnloaded();
  ASSERT_EQ(target.RecordCount(), 1u);
  EXPECT_EQ(target.Record(0).GetObject(), a);
}

// The stream form of a save game: name, record count, then each record as an owned object
// (class id, object id, one one-node path to the score, signature, follow flag, one float value).
Bytes StreamedSave(std::initializer_list<uint32_t> objectIds, float score,
                   uint32_t recordClassId = SaveGameObject::kClassId) {
  using namespace RecordStream;
  Bytes b;
  Text(b, "slot");
  U32(b, static_cast<uint32_t>(objectIds.size()));
  for (uint32_t objectId : objectIds) {
    U32(b, recordClassId);
    U32(b, objectId);
    U32(b, 1);  // paths
    U32(b, 1);  // nodes
    for (uint32_t word : {StringId("Score"), 0u, 0u, 0u, 0u}) U32(b, word);
    U32(b, 0);  // no solver
    U8(b, 0xFF);
    U8(b, 0xFF);  // no index
    U32(b, 0);
    U32(b, 0);
    U8(b, 1);
    U8(b, 0);
    U8(b, 0);  // InstantiateReferences
    U8(b, 0);  // WholeArray
    for (int i = 0; i < 8; ++i) U8(b, static_cast<uint8_t>(i + 1));  // layout signature
    U8(b, 0);  // follow references
    U32(b, 1);  // values
    U32(b, 0);  // type id, then the type word
    U32(b, TypeCode::Kind(ValueKind::Float));
    U32(b, 4);  // area size
    F32(b, score);
  }
  return b;
}

// A save game read from an object stream restores like one read from a save file; every cut of
// the stream, a record of another class and ids out of order are refused with the save game as it
// was.
TEST_F(SaveGameRecordTest, SaveGamesReadFromObjectStreams) {
  StreamTest::ItemSource items;
  SgPlayer* player = Make<SgPlayer>();
  const uint32_t id = objects.FindObjectID(player);
  ASSERT_NE(id, 0u);
  const Bytes bytes = StreamedSave({id}, 7.5f);
  SaveGame save;
  ASSERT_TRUE(RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return save.SerializeProperties(r); }));
  EXPECT_EQ(save.saveGameName, "slot");
  ASSERT_EQ(save.RecordCount(), 1u);
  EXPECT_EQ(save.Record(0).layoutSignature, 0x0807060504030201ull);
  save.RestoreAll();
  EXPECT_EQ(player->score, 7.5f);

  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(RecordStream::ReadWith(items, part, [&](BufferedReader& r) { return save.SerializeProperties(r); }))
        << cut;
  }
  EXPECT_FALSE(RecordStream::ReadWith(items, StreamedSave({id}, 1.0f, SaveGame::kClassId),
                                      [&](BufferedReader& r) { return save.SerializeProperties(r); }));
  for (const Bytes& unordered : {StreamedSave({id, id}, 1.0f), StreamedSave({id + 1, id}, 1.0f)})
    EXPECT_FALSE(
        RecordStream::ReadWith(items, unordered, [&](BufferedReader& r) { return save.SerializeProperties(r); }));
  SaveGame two;
  EXPECT_TRUE(RecordStream::ReadWith(items, StreamedSave({id, id + 1}, 1.0f),
                                     [&](BufferedReader& r) { return two.SerializeProperties(r); }));
  EXPECT_EQ(two.RecordCount(), 2u);
  ASSERT_EQ(save.RecordCount(), 1u);
  EXPECT_EQ(save.saveGameName, "slot");
  player->score = 0;
  save.RestoreAll();
  EXPECT_EQ(player->score, 7.5f);

  std::mt19937 rng(1217);
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = bytes;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    SaveGame target;
    if (!RecordStream::ReadWith(items, damaged, [&](BufferedReader& r) { return target.SerializeProperties(r); }))
      continue;
    ASSERT_LE(target.RecordCount(), 1u);
    if (target.RecordCount() == 1) {
      EXPECT_EQ(target.Record(0).PathCount(), static_cast<uint32_t>(target.Record(0).values.size()));
    }
  }
}

// ---- the device ----

class SaveDeviceTest : public ::testing::Test {
 protected:
  TempFolder folder{"gls-saves"};
};

TEST_F(SaveDeviceTest, WritesPrivateFilesAndReadsThemBack) {
  SaveDevice device(folder.File("glissandor"));
  ASSERT_TRUE(device.IsReady());
  ASSERT_EQ(SaveDevice::Get(), &device);
  const Bytes bytes = Encode(*SmallSave());
  ASSERT_EQ(SaveGameWriter::WriteFile("save", "saves", "DEFAULT.SAV", bytes.data(), bytes.size()), SaveLoadError_None);
  struct stat info;
  ASSERT_EQ(stat(folder.File("glissandor/saves").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(folder.File("glissandor/saves/DEFAULT.SAV").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(SaveGameWriter::FileExists("save", "saves", "DEFAULT.SAV"));
  void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(SaveGameWriter::ReadFile("save", "saves", "DEFAULT.SAV", &data, &size), SaveLoadError_None);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), bytes);
  Tolm::MemFree(data);
  EXPECT_EQ(SaveGameWriter::ReadFile("save", "saves", "OPTIONS.DAT", &data, &size), SaveLoadError_NoSaveExists);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(SaveGameWriter::DeleteFile("save", "saves", "DEFAULT.SAV"), SaveLoadError_None);
  EXPECT_EQ(SaveGameWriter::DeleteFile("save", "saves", "DEFAULT.SAV"), SaveLoadError_DoesNotExist);
  EXPECT_FALSE(SaveGameWriter::FileExists("save", "saves", "DEFAULT.SAV"));
}

// Without a folder given, saves go to $XDG_DATA_HOME/glissandor (private), or below $HOME when
// XDG_DATA_HOME is not an absolute path.
TEST_F(SaveDeviceTest, DefaultFolderIsTheUsersDataFolder) {
  struct Environment {
    const char* name;
    std::string saved;
    bool had;
    explicit Environment(const char* n) : name(n), had(std::getenv(n) != nullptr) {
      if (had) saved = std::getenv(n);
    }
    ~Environment() {
      if (had) {
        setenv(name, saved.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  } xdg("XDG_DATA_HOME"), home("HOME");
  setenv("XDG_DATA_HOME", folder.File("data").c_str(), 1);
  {
    SaveDevice device;
    EXPECT_EQ(device.GetFolder(), folder.File("data/glissandor"));
    struct stat info;
    ASSERT_EQ(stat(device.GetFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(SaveGameWriter::WriteFile("save", "saves", "OPTIONS.DAT", "o", 1), SaveLoadError_None);
    EXPECT_TRUE(Tolm::RegularFileExists(folder.File("data/glissandor/saves/OPTIONS.DAT").c_str()));
  }
  setenv("XDG_DATA_HOME", "relative/data", 1);
  setenv("HOME", folder.File("home").c_str(), 1);
  EXPECT_EQ(Platform::GetUserDataFolder(), folder.File("home/.local/share/glissandor"));
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(Platform::GetUserDataFolder(), "");
  SaveDevice homeless;
  EXPECT_FALSE(homeless.IsReady());
  EXPECT_EQ(SaveGameWriter::WriteFile("save", "saves", "OPTIONS.DAT", "o", 1), SaveLoadError_AccessDenied);
}

// Names from requests cannot leave the save folder.
TEST_F(SaveDeviceTest, NamesAreConfined) {
  SaveDevice device(folder.File("glissandor"));
  struct Case {
    const char* root;
    const char* directory;
    const char* file;
  };
  const Case cases[] = {
      {"disk", "saves", "A.SAV"},      {"", "saves", "A.SAV"},          {nullptr, "saves", "A.SAV"},
      {"save", "..", "A.SAV"},         {"save", "saves", "../A.SAV"},   {"save", "saves", "a/b"},
      {"save", "saves", "a\\b"},       {"save", "/tmp", "A.SAV"},       {"save", "saves", ""},
      {"save", "saves", nullptr},      {"save", "saves", "c:A.SAV"},    {"save", "saves", "."},
      {"save", "saves", "x..y"},       {"save", "sa/ves", "A.SAV"},
  };
  const char byte = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root ? c.root : "(null)") + " " + (c.directory ? c.directory : "(null)") + " " +
                 (c.file ? c.file : "(null)"));
    EXPECT_EQ(SaveGameWriter::WriteFile(c.root, c.directory, c.file, &byte, 1), SaveLoadError_AccessDenied);
    EXPECT_FALSE(SaveGameWriter::FileExists(c.root, c.directory, c.file));
  }
  EXPECT_EQ(SaveGameWriter::WriteFile("common_save", "replays", "R1.REP", &byte, 1), SaveLoadError_None);
}

// A full disk (here a file-size limit) reports InsufficientSpace and keeps the old save; a
// leftover temporary file is swept when the device starts.
TEST_F(SaveDeviceTest, FullDiskKeepsTheOldSaveAndLeftoversAreSwept) {
  const std::string base = folder.File("glissandor");
  {
    SaveDevice device(base);
    ASSERT_EQ(SaveGameWriter::WriteFile("save", "saves", "DEFAULT.SAV", "old", 3), SaveLoadError_None);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{1024, 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
      const std::string big(8192, 'x');
      _exit(SaveGameWriter::WriteFile("save", "saves", "DEFAULT.SAV", big.data(), big.size()) ==
                    SaveLoadError_InsufficientSpace
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    void* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(SaveGameWriter::ReadFile("save", "saves", "DEFAULT.SAV", &data, &size), SaveLoadError_None);
    EXPECT_EQ(std::string(static_cast<char*>(data), size), "old");
    Tolm::MemFree(data);
  }
  const std::string leftover = folder.File("glissandor/saves/DEFAULT.SAV.tmpAbC123");
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(leftover.c_str(), "partial", 7));
  SaveDevice device(base);
  EXPECT_FALSE(Tolm::RegularFileExists(leftover.c_str()));
  EXPECT_TRUE(SaveGameWriter::FileExists("save", "saves", "DEFAULT.SAV"));
}


// Listing a save folder: regular files of the extension (any case), sorted; folders, links,
// leftovers and other extensions are not listed; a folder that is missing or refused lists nothing.
TEST_F(SaveDeviceTest, ListsFilesOfTheExtensionOnly) {
  SaveDevice device(folder.File("glissandor"));
  const char byte = 1;
  for (const char* name : {"b.sav", "0000ABCD_1.SAV", "c.REP", "SAV", ".SAV", "x.SAVE"})
    ASSERT_EQ(SaveGameWriter::WriteFile("save", "replays", name, &byte, 1), SaveLoadError_None) << name;
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(folder.File("glissandor/replays/D.SAV.tmpAbC123").c_str(), "x", 1));
  ASSERT_TRUE(Tolm::CreateFolders(folder.File("glissandor/replays/folder.SAV").c_str()));
  ASSERT_TRUE(Tolm::ReplaceFileAtomically(folder.File("outside.SAV").c_str(), "x", 1));
  ASSERT_EQ(symlink(folder.File("outside.SAV").c_str(), folder.File("glissandor/replays/link.SAV").c_str()), 0);

  std::vector<std::string> names;
  for (const auto& entry : SaveGameWriter::ListFiles("save", "replays", "SAV")) names.push_back(entry.fileName);
  EXPECT_EQ(names, (std::vector<std::string>{"0000ABCD_1.SAV", "b.sav"}));
  EXPECT_EQ(SaveGameWriter::ListFiles("save", "replays", "rep").size(), 1u);
  struct Refused {
    const char* root;
    const char* directory;
    const char* extension;
  };
  for (const Refused& r : {Refused{"save", "missing", "SAV"}, Refused{"disk", "replays", "SAV"},
                           Refused{"save", "..", "SAV"}, Refused{"save", "replays", ""},
                           Refused{"save", "replays", nullptr}, Refused{"save", "replays", "SAV/.."},
                           Refused{"save", "replays", "x.SAV"}})
    EXPECT_TRUE(SaveGameWriter::ListFiles(r.root, r.directory, r.extension).empty())
        << (r.directory ? r.directory : "") << " " << (r.extension ? r.extension : "(null)");
}

// The entry text: label, the world named by the first eight hexadecimal digits of the file name,
// and the local time as "%x %X" writes it.
TEST_F(SaveDeviceTest, EntryTextNamesTheWorldAndTheTime) {
  struct Case {
    const char* name;
    uint32_t id;
  };
  for (const Case& c : {Case{"0000ABCD_run.REP", 0xABCD}, Case{"replays/12345678.REP", 0x12345678},
                        Case{"C:\\x\\00000010", 0x10}, Case{"123456789", 0x12345678}, Case{"ab", 0xAB},
                        Case{"DEFAULT.SAV", 0xDEFA}, Case{"xyz", 0}, Case{"", 0}})
    EXPECT_EQ(SaveGameWriter::WorldIdOfFileName(c.name), c.id) << c.name;

  const char* zone = std::getenv("TZ");
  const std::string savedZone = zone ? zone : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  SaveGameWriter::EntryTextSources sources;
  sources.worldName = [](uint32_t id) { return id == 0xABCD ? std::u16string(u"Peak") : std::u16string(); };
  sources.label = [] { return std::u16string(u"Replay"); };
  SaveGameWriter::SetEntryTextSources(sources);
  // 2008-03-04 05:06:07 UTC.
  EXPECT_EQ(SaveGameWriter::MakeEntryText("0000ABCD_run.REP", 1204607167), u"Replay Peak 03/04/08 05:06:07");
  EXPECT_EQ(SaveGameWriter::MakeEntryText("NOTAWORLD.REP", 1204607167), u"Replay  03/04/08 05:06:07");
  SaveGameWriter::SetEntryTextSources({});
  EXPECT_EQ(SaveGameWriter::MakeEntryText("0000ABCD_run.REP", 1204607167), u"  03/04/08 05:06:07");
  if (zone) setenv("TZ", savedZone.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace SaveGameTestFile
