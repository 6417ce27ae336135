// Persistence records and the persistence manager: saved values and pending commands survive the
// destruction and re-creation of their object.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "engine/core/engine/EngineSignals.h"
#include "engine/core/game/PersistenceManager.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/paths/PropertyPathNodeSolver.h"
#include "engine/reflection/ClassManager.h"
#include "engine/reflection/StringId.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"

// A persistent object with one saved property.
class PmRider : public ManagedObject {
  GLS_CLASS(PmRider)
  float Score = 0;
};

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kRiderProperties[] = {
    MakeProperty(0x1, "Score", 0, TypeCode::Kind(ValueKind::Float), offsetof(PmRider, Score)),
};
#pragma GCC diagnostic pop
}  // namespace
GLS_REGISTER_CLASS(PmRider, ManagedObject, .properties = PropertyTable(kRiderProperties))

namespace {

using namespace RecordStream;

constexpr uint32_t kScoreId = StringId("Score");
constexpr uint32_t kTeleport = 0x4E8B8CA4u;
constexpr uint32_t kRiderId = 6001;

struct RecordingHandler : PersistentCommandHandler {
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // (command, first parameter word)
  void Execute(uint32_t commandId, const uint8_t* parameters) override {
    uint32_t word = 0;
    if (parameters) std::memcpy(&word, parameters, 4);
    calls.emplace_back(commandId, word);
  }
};

class PersistenceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d :
         {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(), PmRider::GetStaticDescriptor(),
          ClassPersistenceTemplate::GetStaticDescriptor(), PersistentPropertyInfo::GetStaticDescriptor(),
          PersistentCommandInfo::GetStaticDescriptor(), PropertyPath::GetStaticDescriptor(),
          PropertyPathNodeSolver::GetStaticDescriptor(), ObjectPersistence::GetStaticDescriptor(),
          ObjectPersistenceData::GetStaticDescriptor(), PersistentCommandData::GetStaticDescriptor(),
          PersistenceManager::GetStaticDescriptor(), GlobalObjectPersistence::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    manager = static_cast<PersistenceManager*>(ObjectFactory::Create<PersistenceManager>(0, nullptr));
    ASSERT_EQ(PersistenceManager::GetInstance(), manager);
    persistenceTemplate =
        static_cast<ClassPersistenceTemplate*>(ObjectFactory::Create<ClassPersistenceTemplate>(0, nullptr));
    PersistentPropertyInfo* info = persistenceTemplate->PropertyInfos.PushBack(PersistentPropertyInfo());
    ASSERT_TRUE(info->Path.Parse("Score"));
    persistenceTemplate->CommandInfos.PushBack(PersistentCommandInfo{kTeleport, 4});
  }
  void TearDown() override {
    for (ObjectPersistence* record : made) DestroyManagedObject(record);
    DestroyManagedObject(manager);
    HandleManager::Instance().ProcessDestructionQueue();
  }
  // A record of the object id with a saved score and one command entry of four bytes.
  ObjectPersistence* MakeRecord(uint32_t objectId, float score) {
    auto* record = static_cast<ObjectPersistence*>(ObjectFactory::Create<ObjectPersistence>(0, nullptr));
    record->Template.FromObject(persistenceTemplate);
    record->PersistentObject.FromId(objectId);
    PersistentCommandData* entry = record->PersistentData.CommandData.PushBack(PersistentCommandData());
    entry->ParameterData.Resize(4, uint8_t{0});
    const uint64_t type = static_cast<uint64_t>(TypeCode::Kind(ValueKind::Float)) << 32;
    EXPECT_NE(DynamicProperties::AddToSlot(record->PersistentData.SavedValues, kScoreId, 0, type), nullptr);
    record->PersistentData.SavedValues.SetByTypeCode(kScoreId, &score);
    made.push_back(record);
    return record;
  }
  static float Saved(const ObjectPersistence* record) {
    float value = -1;
    record->PersistentData.SavedValues.GetByTypeCode(kScoreId, &value);
    return value;
  }
  PmRider* MakeRider(uint32_t id) { return static_cast<PmRider*>(ObjectFactory::Create<PmRider>(id, nullptr)); }
  bool Read(const Bytes& bytes, Object& object) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return object.SerializeProperties(r); });
  }

  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource items;
  PersistenceManager* manager = nullptr;
  ClassPersistenceTemplate* persistenceTemplate = nullptr;
  std::vector<ObjectPersistence*> made;
};

TEST_F(PersistenceManagerTest, SavedStateSurvivesDestroyingAndRecreatingTheObject) {
  ObjectPersistence* record = MakeRecord(kRiderId, 7.5f);
  manager->AddRecord(record);
  PmRider* rider = MakeRider(kRiderId);
  manager->RestoreObject(kRiderId, nullptr);
  EXPECT_EQ(rider->Score, 7.5f);
  EXPECT_TRUE(manager->IsLive(kRiderId));
  EXPECT_EQ(record->PersistentData.Restored, 1u);

  // Live: a second restore neither re-applies the record nor takes the new handler.
  RecordingHandler handler;
  rider->Score = 1.0f;
  manager->RestoreObject(kRiderId, &handler);
  EXPECT_EQ(rider->Score, 1.0f);
  EXPECT_EQ(manager->GetCommandHandler(kRiderId), nullptr);

  rider->Score = 3.0f;
  manager->ForgetObject(kRiderId);
  EXPECT_FALSE(manager->IsLive(kRiderId));
  EXPECT_EQ(Saved(record), 3.0f);
  DestroyManagedObject(rider);

  // While the object is away: a property write lands in the record, a command waits in it.
  const float set = 4.5f;
  EXPECT_TRUE(manager->OnSetPersistentProperty(kRiderId, PmRider::kClassId, kScoreId, &set));
  EXPECT_EQ(Saved(record), 4.5f);
  const uint32_t parameters[2] = {0xABCD, 0xFFFF};  // only the entry's four bytes are taken
  manager->OnExecutePersistentCommand(nullptr, kRiderId, kTeleport, reinterpret_cast<const uint8_t*>(parameters));
  manager->OnExecutePersistentCommand(nullptr, kRiderId, 0x1234, reinterpret_cast<const uint8_t*>(parameters));
  const PersistentCommandData& entry = record->PersistentData.CommandData[0];
  EXPECT_TRUE(entry.HasPendingCommand);
  ASSERT_EQ(entry.ParameterData.Count(), 4u);

  rider = MakeRider(kRiderId);
  manager->RestoreObject(kRiderId, &handler);
  EXPECT_EQ(rider->Score, 4.5f);
  EXPECT_EQ(handler.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{kTeleport, 0xABCD}}));
  EXPECT_FALSE(entry.HasPendingCommand);
  EXPECT_TRUE(entry.HasBeenExecuted);

  // Replayed once: the next life replays nothing.
  manager->ForgetObject(kRiderId);
  manager->RestoreObject(kRiderId, &handler);
  EXPECT_EQ(handler.calls.size(), 1u);
  manager->ForgetObject(kRiderId);
  DestroyManagedObject(rider);
}

// Game code and the network layer reach the manager through the engine's two signals.
TEST_F(PersistenceManagerTest, TheEngineSignalsReachTheManagerUntilItIsFinalized) {
  EngineSignals signals;
  auto* connected = static_cast<PersistenceManager*>(ObjectFactory::Create<PersistenceManager>(0, nullptr));
  EXPECT_EQ(connected->GetSignalConnectionCount(), 2u);
  EXPECT_EQ(manager->GetSignalConnectionCount(), 0u);  // made before the hub existed
  ObjectPersistence* record = MakeRecord(kRiderId, 1.0f);
  connected->AddRecord(record);

  // The object is away: the value lands in the record, the command waits there.
  const float value = 9.0f;
  signals.SetPersistentPropertySignal.InvokeAll(kRiderId, PmRider::kClassId, kScoreId, &value, 0);
  EXPECT_EQ(Saved(record), 9.0f);
  const uint32_t word = 0x5A5A;
  signals.ExecutePersistentCommandSignal.InvokeAll(nullptr, kRiderId, kTeleport,
                                                   reinterpret_cast<const uint8_t*>(&word), 0);
  EXPECT_TRUE(record->PersistentData.CommandData[0].HasPendingCommand);
  // A handler given with the signal takes the command at once.
  RecordingHandler handler;
  signals.ExecutePersistentCommandSignal.InvokeAll(&handler, kRiderId, kTeleport,
                                                   reinterpret_cast<const uint8_t*>(&word), 0);
  EXPECT_EQ(handler.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{kTeleport, 0x5A5A}}));

  // Finalized, it hears nothing more; the signals outlive it without a dangling node.
  connected->RemoveRecord(record);
  DestroyManagedObject(connected);
  EXPECT_TRUE(signals.SetPersistentPropertySignal.IsEmpty());
  EXPECT_TRUE(signals.ExecutePersistentCommandSignal.IsEmpty());
  const float later = 2.0f;
  signals.SetPersistentPropertySignal.InvokeAll(kRiderId, PmRider::kClassId, kScoreId, &later, 0);
  EXPECT_EQ(Saved(record), 9.0f);
}

TEST_F(PersistenceManagerTest, ObjectsWithoutARecordChangeNothing) {
  RecordingHandler handler;
  manager->RestoreObject(0, &handler);
  manager->RestoreObject(6100, &handler);
  EXPECT_FALSE(manager->IsLive(6100));
  EXPECT_EQ(manager->GetCommandHandler(6100), nullptr);
  manager->ForgetObject(6100);
  const float value = 1;
  EXPECT_FALSE(manager->OnSetPersistentProperty(6100, PmRider::kClassId, kScoreId, &value));
  EXPECT_FALSE(manager->OnSetPersistentProperty(6100, 0x1234, kScoreId, &value));
  EXPECT_FALSE(manager->RecordCommand(6100, kTeleport, nullptr));
}

TEST_F(PersistenceManagerTest, AReplayWithoutAHandlerEndsExecutedAndNotPending) {
  ObjectPersistence* record = MakeRecord(kRiderId, 0);
  manager->AddRecord(record);
  const uint32_t word = 77;
  ASSERT_TRUE(manager->RecordCommand(kRiderId, kTeleport, reinterpret_cast<const uint8_t*>(&word)));
  PmRider* rider = MakeRider(kRiderId);
  manager->RestoreObject(kRiderId, nullptr);
  const PersistentCommandData& entry = record->PersistentData.CommandData[0];
  EXPECT_FALSE(entry.HasPendingCommand);
  EXPECT_TRUE(entry.HasBeenExecuted);
  uint32_t stored = 0;
  std::memcpy(&stored, entry.ParameterData.Data(), 4);
  EXPECT_EQ(stored, 77u);
  manager->ForgetObject(kRiderId);
  DestroyManagedObject(rider);
}

TEST_F(PersistenceManagerTest, AnUnresolvedHandleOrPathIsSkipped) {
  ObjectPersistence* record = MakeRecord(kRiderId, 2.0f);
  // A second info whose path names no property of the object: skipped, the first still applies.
  PersistentPropertyInfo* bad = persistenceTemplate->PropertyInfos.Insert(0, PersistentPropertyInfo());
  ASSERT_TRUE(bad->Path.Parse("Missing"));
  const uint64_t type = static_cast<uint64_t>(TypeCode::Kind(ValueKind::Float)) << 32;
  DynamicProperties::AddToSlot(record->PersistentData.SavedValues, StringId("Missing"), 0, type);
  record->Restore();  // the object is not loaded
  record->Capture();
  EXPECT_EQ(record->PersistentData.Restored, 0u);
  EXPECT_EQ(Saved(record), 2.0f);
  PmRider* rider = MakeRider(kRiderId);
  record->Restore();
  EXPECT_EQ(rider->Score, 2.0f);
  DestroyManagedObject(rider);
}

TEST_F(PersistenceManagerTest, TheIndexKeepsWholeSubtreesSorted) {
  ObjectPersistence* parent = MakeRecord(6300, 0);
  ObjectPersistence* childA = MakeRecord(6200, 0);
  ObjectPersistence* childB = MakeRecord(6400, 0);
  made.pop_back();
  made.pop_back();  // owned by the parent
  parent->Children.PushBack(childA);
  parent->Children.PushBack(childB);
  ObjectPersistence* other = MakeRecord(6250, 0);
  EngineArray<ObjectPersistence*> both;
  both.PushBack(parent);
  both.PushBack(other);
  manager->AddRecords(both);
  EXPECT_EQ(manager->GetRecordCount(), 4u);
  for (uint32_t id : {6200u, 6250u, 6300u, 6400u}) EXPECT_EQ(manager->FindRecord(id)->GetObjectID(), id);
  EXPECT_EQ(manager->FindRecord(6350), nullptr);
  manager->RemoveRecord(parent);
  EXPECT_EQ(manager->GetRecordCount(), 1u);
  EXPECT_EQ(manager->FindRecord(6400), nullptr);
  manager->AddRecord(parent);
  EXPECT_EQ(manager->FindRecord(6400), childB);
  EXPECT_EQ(manager->FindRecord(6250), other);
  manager->RemoveRecords(both);
  EXPECT_EQ(manager->GetRecordCount(), 0u);
}

TEST_F(PersistenceManagerTest, AClonedRecordKeepsItsSavedValuesAndCommandState) {
  ObjectPersistence* record = MakeRecord(kRiderId, 9.0f);
  record->Children.PushBack(static_cast<ObjectPersistence*>(ObjectFactory::Create<ObjectPersistence>(0, nullptr)));
  record->PersistentData.CommandData[0].HasPendingCommand = true;
  ASSERT_TRUE(record->PathFromParent.Parse("Score"));
  auto* copy = static_cast<ObjectPersistence*>(record->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  made.push_back(copy);
  EXPECT_EQ(copy->GetTemplate(), persistenceTemplate);
  EXPECT_EQ(copy->GetObjectID(), kRiderId);
  EXPECT_EQ(Saved(copy), 9.0f);
  EXPECT_TRUE(copy->PersistentData.CommandData[0].HasPendingCommand);
  ASSERT_EQ(copy->Children.Count(), 1u);
  EXPECT_NE(copy->Children[0], record->Children[0]);
  EXPECT_EQ(copy->PathFromParent.PathNodes.Count(), 1u);
}

TEST_F(PersistenceManagerTest, ManagerStoresOnlyItsGlobalObjects) {
  Bytes b;
  U32(b, 1);
  U32(b, 0);  // a null reference
  auto* loaded = static_cast<PersistenceManager*>(ObjectFactory::Create<PersistenceManager>(0, nullptr));
  EXPECT_TRUE(Read(b, *loaded));
  EXPECT_EQ(loaded->GlobalPersistentObjects.Count(), 1u);
  EXPECT_EQ(loaded->GetRecordCount(), 0u);
  DestroyManagedObject(loaded);
  EXPECT_EQ(PersistenceManager::GetInstance(), nullptr);  // the newest manager was published
}

Bytes StoredRecord() {
  Bytes b;
  U32(b, 0);     // no template
  U32(b, 6500);  // object
  U32(b, 1);     // one command entry
  U8(b, 1);
  U8(b, 0);
  U32(b, 4);
  U32(b, 0x11223344u);
  U32(b, 0);  // no saved values
  U32(b, 1);  // one child record, stored in place
  U32(b, ObjectPersistence::kClassId);
  U32(b, 0);
  U32(b, 6501);
  U32(b, 0);
  U32(b, 0);
  U32(b, 0);  // no children
  U32(b, 0);  // empty path
  U8(b, 0);
  U8(b, 0);
  U32(b, 0);  // empty path of the parent
  U8(b, 0);
  U8(b, 0);
  return b;
}

TEST_F(PersistenceManagerTest, RecordsReadTheirStoredFormAndSurviveDamage) {
  auto* record = static_cast<ObjectPersistence*>(ObjectFactory::Create<ObjectPersistence>(0, nullptr));
  made.push_back(record);
  const Bytes stored = StoredRecord();
  EXPECT_TRUE(Read(stored, *record));
  EXPECT_EQ(record->GetObjectID(), 6500u);
  ASSERT_EQ(record->PersistentData.CommandData.Count(), 1u);
  EXPECT_TRUE(record->PersistentData.CommandData[0].HasPendingCommand);
  ASSERT_EQ(record->Children.Count(), 1u);
  ASSERT_NE(record->Children[0], nullptr);
  EXPECT_EQ(record->Children[0]->GetObjectID(), 6501u);

  // The global record reads the same form and reports the same failures.
  auto* global = static_cast<GlobalObjectPersistence*>(ObjectFactory::Create<GlobalObjectPersistence>(0, nullptr));
  made.push_back(global);
  EXPECT_TRUE(Read(stored, *global));
  EXPECT_EQ(global->GetObjectID(), 6500u);
  auto* globalCopy = static_cast<GlobalObjectPersistence*>(global->Clone(nullptr));
  ASSERT_NE(globalCopy, nullptr);
  made.push_back(globalCopy);
  EXPECT_EQ(globalCopy->Children.Count(), 1u);
  Bytes truncated(stored.begin(), stored.begin() + 10);
  auto* broken = static_cast<GlobalObjectPersistence*>(ObjectFactory::Create<GlobalObjectPersistence>(0, nullptr));
  made.push_back(broken);
  EXPECT_FALSE(Read(truncated, *broken));

  std::mt19937 random(9029);
  for (int round = 0; round < 1500; ++round) {
    Bytes b = stored;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) b[random() % b.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) b.resize(random() % b.size());
    auto* damaged = static_cast<ObjectPersistence*>(ObjectFactory::Create<ObjectPersistence>(0, nullptr));
    (void)Read(b, *damaged);
    DestroyManagedObject(damaged);
  }
}

}  // namespace
