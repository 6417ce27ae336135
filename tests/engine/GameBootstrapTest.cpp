// The game bootstrap with its singleton references and the game object, and the small bootstrap
// singletons: game settings, game configuration, game fixes and the gameplay manager.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/game/GameBootstrap.h"
#include "engine/core/game/GameConfig.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/game/GameObject.h"
#include "engine/core/game/GameSetting.h"
#include "engine/core/game/GameSingletons.h"
#include "engine/core/startup/Language.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/RecordStreamSupport.h"

// A singleton of the tests that records its destruction.
class BsProbe : public ManagedObject {
  GLS_CLASS(BsProbe)
  ~BsProbe() override;
  uint32_t tag = 0;
  static std::vector<uint32_t> destroyed;
};
std::vector<uint32_t> BsProbe::destroyed;
BsProbe::~BsProbe() { destroyed.push_back(tag); }
GLS_REGISTER_CLASS(BsProbe, ManagedObject)

// File-local names stay unique when this file is compiled in a batch with others.
namespace GameBootstrapTestFile {

using namespace RecordStream;

// The root package the tests hand the loader: none, or one whose bootstrap is `root`.
struct LoaderRoot {
  static constexpr uint32_t kPackageId = 0x00D00001u;
  ManagedObject* root = nullptr;
  bool noPackage = false;
  static bool Get(void* context, GameBootstrapLoader::RootPackage& out) {
    auto* self = static_cast<LoaderRoot*>(context);
    if (self->noPackage) return false;
    out.packageId = kPackageId;
    out.root = self->root;
    return true;
  }
};

// Two of the game's singleton classes, stood in for by the probe class under their class ids.
ClassDescriptor MakeStandIn(uint32_t classId, const char* name) {
  ClassDescriptor d = BsProbe::s_descriptor;
  d.classId = classId;
  d.name = name;
  return d;
}
ClassDescriptor g_firstSlotClass = MakeStandIn(GameSingletons::kSingletons[0].classId, "BsFirstSlot");
ClassDescriptor g_lastSlotClass = MakeStandIn(GameSingletons::kSingletons[15].classId, "BsLastSlot");

// Counts the game-created callbacks of the engine's signal hub.
void CountCall(void* context, uint64_t) { ++*static_cast<int*>(context); }

class GameBootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d :
         {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(), GameBootstrap::GetStaticDescriptor(),
          LoadInfo::GetStaticDescriptor(), GameSetting::GetStaticDescriptor(), WorldSetting::GetStaticDescriptor(),
          GameConfig::GetStaticDescriptor(), GameFix::GetStaticDescriptor(), GameplayManager::GetStaticDescriptor(),
          BsProbe::GetStaticDescriptor(), &g_firstSlotClass, &g_lastSlotClass})
      classes.RegisterClass(d);
    classes.Validate();
    Collect();
    BsProbe::destroyed.clear();
    savedLanguage = vortagen::GetCurrentLanguage();
    GameBootstrapLoader::SetRootSource(&LoaderRoot::Get, &root);
  }
  void TearDown() override {
    Collect();
    GameBootstrapLoader::SetRootSource(nullptr, nullptr);
    vortagen::SetCurrentLanguage(savedLanguage);
    GameplayManager::SetLastWorldQuery(nullptr);
  }
  bool Read(const Bytes& bytes, Object& object) {
    return ReadWith(items, bytes, [&](BufferedReader& r) { return object.SerializeProperties(r); });
  }
  // Objects whose last owner went away are destroyed by the handle manager's queue.
  static void Collect() { HandleManager::Instance().ProcessDestructionQueue(); }
  template <typename T>
  T* Make(uint32_t id) {
    return static_cast<T*>(ObjectFactory::Create<T>(id, nullptr));
  }
  static void AddLoadInfo(GameBootstrap& bootstrap, const char* name, uint32_t id) {
    LoadInfo* info = bootstrap.LoadInfos.PushBack(LoadInfo());
    ASSERT_NE(info, nullptr);
    if (name) {
      ASSERT_TRUE(info->FileName.Resize(static_cast<uint32_t>(std::strlen(name))));
      std::memcpy(info->FileName.text, name, std::strlen(name) + 1);
    }
    info->ObjectID = id;
  }
  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource items;
  LoaderRoot root;
  uint32_t savedLanguage = 0;
};

// ---- GameBootstrap::Load and the load table ----

TEST_F(GameBootstrapTest, LoadFindsARegisteredObjectOrCreatesExactlyOne) {
  BsProbe* existing = Make<BsProbe>(5001);
  const uint32_t before = objects.GetCount();
  EXPECT_EQ(GameBootstrap::Load(5001, BsProbe::kClassId), existing);
  EXPECT_EQ(objects.GetCount(), before);

  ManagedObject* made = GameBootstrap::Load(5002, BsProbe::kClassId);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetClassID(), BsProbe::kClassId);
  EXPECT_EQ(objects.FindObject(5002), made);
  EXPECT_EQ(objects.GetCount(), before + 1);
  EXPECT_EQ(GameBootstrap::Load(5002, BsProbe::kClassId), made);
  EXPECT_EQ(objects.GetCount(), before + 1);

  // An unknown class fails cleanly and registers nothing.
  EXPECT_EQ(GameBootstrap::Load(5003, 0x12345678u), nullptr);
  EXPECT_EQ(objects.FindObject(5003), nullptr);
  DestroyManagedObject(made);
  DestroyManagedObject(existing);
}

TEST_F(GameBootstrapTest, LoadTableLooksNamesUpByPrefixWithoutCase) {
  GameBootstrap bootstrap;
  AddLoadInfo(bootstrap, nullptr, 99);  // a record without a name matches no name
  AddLoadInfo(bootstrap, "Resort", 10);
  AddLoadInfo(bootstrap, "Town", 20);
  AddLoadInfo(bootstrap, "", 40);
  struct Case {
    const char* name;
    uint32_t id;
  };
  for (const Case& c : {Case{"RESORT", 10}, Case{"Resort_North", 10}, Case{"Res", 0}, Case{"town", 20},
                        Case{"", 0}, Case{"Village", 0}})
    EXPECT_EQ(bootstrap.FindObjectIDByName(c.name), c.id) << c.name;
  EXPECT_EQ(bootstrap.FindObjectIDByName(nullptr), 0u);
  EXPECT_STREQ(bootstrap.GetFileName(20), "Town");
  EXPECT_STREQ(bootstrap.GetFileName(30), "Unknown");
  EXPECT_STREQ(bootstrap.GetFileName(99), "");
  EXPECT_STREQ(bootstrap.GetFileName(40), "");
}

TEST_F(GameBootstrapTest, OnlyTheNewestBootstrapIsPublished) {
  auto* first = Make<GameBootstrap>(0);
  EXPECT_EQ(GameBootstrap::GetInstance(), first);
  auto* second = Make<GameBootstrap>(0);
  EXPECT_EQ(GameBootstrap::GetInstance(), second);
  DestroyManagedObject(first);
  EXPECT_EQ(GameBootstrap::GetInstance(), second);
  DestroyManagedObject(second);
  EXPECT_EQ(GameBootstrap::GetInstance(), nullptr);
}

Bytes StoredBootstrap() {
  Bytes b;
  U32(b, 7001);  // initial mission
  U32(b, 2);     // global objects
  U32(b, 7002);
  U32(b, 7003);
  U32(b, 2);  // load table
  Text(b, "Resort");
  U32(b, 10);
  Text(b, "");
  U32(b, 20);
  return b;
}

TEST_F(GameBootstrapTest, ReadsItsStoredFormAndClonesIt) {
  BsProbe* a = Make<BsProbe>(7002);
  BsProbe* b = Make<BsProbe>(7003);
  auto* bootstrap = Make<GameBootstrap>(0);
  ASSERT_TRUE(Read(StoredBootstrap(), *bootstrap));
  ASSERT_EQ(bootstrap->GlobalObjects.Count(), 2u);
  EXPECT_EQ(bootstrap->GlobalObjects[0].Get(), static_cast<HandleObject*>(a));
  EXPECT_EQ(bootstrap->GlobalObjects[1].Get(), static_cast<HandleObject*>(b));
  ASSERT_EQ(bootstrap->LoadInfos.Count(), 2u);
  EXPECT_STREQ(bootstrap->GetFileName(10), "Resort");
  EXPECT_STREQ(bootstrap->GetFileName(20), "");

  bootstrap->ReservedWord = 9;
  auto* copy = static_cast<GameBootstrap*>(bootstrap->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GlobalObjects.Count(), 2u);
  EXPECT_EQ(copy->GlobalObjects[1].Get(), static_cast<HandleObject*>(b));
  EXPECT_EQ(copy->LoadInfos.Count(), 2u);
  EXPECT_NE(copy->LoadInfos[0].FileName.text, bootstrap->LoadInfos[0].FileName.text);  // its own text
  EXPECT_EQ(copy->FindObjectIDByName("resort"), 10u);
  EXPECT_EQ(copy->ReservedWord, 0u);
  DestroyManagedObject(copy);
  // The original's references keep both objects after the copy is gone.
  EXPECT_EQ(objects.FindObject(7002), a);
  DestroyManagedObject(bootstrap);
}

TEST_F(GameBootstrapTest, AStoredCountPastTheBytesIsRefusedBeforeAllocating) {
  for (uint32_t where : {1u, 2u}) {
    Bytes b;
    U32(b, 0);
    if (where == 2) U32(b, 0);
    U32(b, 0x00FFFFFFu);
    GameBootstrap bootstrap;
    EXPECT_FALSE(Read(b, bootstrap));
    EXPECT_EQ(bootstrap.GlobalObjects.Count() + bootstrap.LoadInfos.Count(), 0u);
  }
}

// ---- Singleton references and the game object ----

TEST_F(GameBootstrapTest, DeferredLoaderLeavesEveryReferenceEmpty) {
  auto* bootstrap = Make<GameBootstrap>(0);
  root.root = bootstrap;
  {
    GameBootstrapLoader loader(true);
    EXPECT_TRUE(loader.HasBootstrap());
    EXPECT_TRUE(loader.IsDeferred());
    {
      BootstrapSingletonRef ref(5101, BsProbe::kClassId);
      EXPECT_EQ(ref.Get(), nullptr);
      EXPECT_EQ(objects.FindObject(5101), nullptr);
    }
    loader.OnDelivered();
    BootstrapSingletonRef ref(5101, BsProbe::kClassId);
    EXPECT_NE(ref.Get(), nullptr);
  }
  // The last owner gone, the singleton is destroyed; so is the bootstrap, which the loader owned.
  Collect();
  EXPECT_EQ(objects.FindObject(5101), nullptr);
  EXPECT_EQ(BsProbe::destroyed.size(), 1u);
  EXPECT_EQ(GameBootstrap::GetInstance(), nullptr);
}

TEST_F(GameBootstrapTest, AMissingRootPackageIsReportedAndTheSingletonsComeFromDefaults) {
  for (bool noPackage : {true, false}) {
    SCOPED_TRACE(noPackage ? "no package" : "a package without a bootstrap");
    root.noPackage = noPackage;
    root.root = nullptr;
    GameBootstrapLoader loader(true);
    EXPECT_FALSE(loader.HasBootstrap());
    EXPECT_EQ(loader.HasPackage(), !noPackage);
    EXPECT_EQ(loader.GetPackageId(), noPackage ? 0u : LoaderRoot::kPackageId);
    EXPECT_FALSE(loader.IsDeferred());  // nothing will be delivered: do not wait for it
    BootstrapSingletonRef ref(5201, BsProbe::kClassId);
    EXPECT_NE(ref.Get(), nullptr);
  }
  root.noPackage = false;

  BsProbe* notBootstrap = Make<BsProbe>(0);
  root.root = notBootstrap;
  GameBootstrapLoader wrongRoot(false);
  EXPECT_FALSE(wrongRoot.HasBootstrap());
  DestroyManagedObject(notBootstrap);
}

TEST_F(GameBootstrapTest, TheEngineModesSignalDeliversADeferredBootstrapOnce) {
  EngineSignals signals;
  int created = 0;
  ASSERT_TRUE(signals.Hook(EngineSignals::GameCreated, &CountCall, &created));
  auto* bootstrap = Make<GameBootstrap>(0);
  root.root = bootstrap;
  {
    GameBootstrapLoader loader(true);
    EXPECT_EQ(loader.GetSubscriptionCount(), 1u);
    BootstrapSingletonRef before(5151, BsProbe::kClassId);
    EXPECT_EQ(before.Get(), nullptr);

    // A stale command (a loader that is gone) changes nothing.
    const uint64_t stale[2] = {~0ull, 0};
    GameBootstrapLoader::CompleteDelivery(stale, 0);
    EXPECT_TRUE(loader.IsDeferred());
    EXPECT_EQ(created, 0);

    // No content manager here: the bootstrap is in memory, so the delivery ends at once.
    signals.BootstrapDeliverySignal.InvokeAll();
    EXPECT_FALSE(loader.IsDeferred());
    EXPECT_EQ(created, 1);
    signals.BootstrapDeliverySignal.InvokeAll();
    EXPECT_EQ(created, 1);
    BootstrapSingletonRef after(5151, BsProbe::kClassId);
    EXPECT_NE(after.Get(), nullptr);
  }
  // The loader left the signal with its destruction.
  EXPECT_TRUE(signals.BootstrapDeliverySignal.IsEmpty());
  signals.BootstrapDeliverySignal.InvokeAll();
  EXPECT_EQ(created, 1);

  // A loader that is not deferred never subscribes.
  root.root = Make<GameBootstrap>(0);
  GameBootstrapLoader direct(false);
  EXPECT_EQ(direct.GetSubscriptionCount(), 0u);
}

TEST_F(GameBootstrapTest, GameSingletonHolderLoadsItsSlotsAndReleasesThemInReverse) {
  {
    GameBootstrapLoader loader(false);
    ASSERT_TRUE(GameSingletons::Create());
    GameSingletons* holder = GameSingletons::GetInstance();
    ASSERT_NE(holder, nullptr);
    // Only the two stand-in classes exist here: the other slots stay empty.
    auto* first = dynamic_cast<BsProbe*>(holder->Get(0));
    auto* last = dynamic_cast<BsProbe*>(holder->Get(15));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(objects.FindObject(GameSingletons::kSingletons[0].objectId), first);
    for (uint32_t slot = 1; slot < 15; ++slot) EXPECT_EQ(holder->Get(slot), nullptr) << slot;
    EXPECT_EQ(holder->Get(GameSingletons::kSlotCount), nullptr);
    first->tag = 1;
    last->tag = 16;
    GameSingletons::Destroy();
    EXPECT_EQ(GameSingletons::GetInstance(), nullptr);
    Collect();
    EXPECT_EQ(BsProbe::destroyed, (std::vector<uint32_t>{16, 1}));
  }
  // Built while the loader waits for a deferred bootstrap: every slot empty, nothing released.
  BsProbe::destroyed.clear();
  root.root = Make<GameBootstrap>(0);
  GameBootstrapLoader deferred(true);
  ASSERT_TRUE(GameSingletons::Create());
  for (uint32_t slot = 0; slot < GameSingletons::kSlotCount; ++slot)
    EXPECT_EQ(GameSingletons::GetInstance()->Get(slot), nullptr) << slot;
  GameSingletons::Destroy();
  Collect();
  EXPECT_TRUE(BsProbe::destroyed.empty());
  EXPECT_EQ(objects.FindObject(GameSingletons::kSingletons[0].objectId), nullptr);
}

TEST_F(GameBootstrapTest, ReleasingAReferenceForgetsOnlyTheFirstEntryOfItsObject) {
  auto* bootstrap = Make<GameBootstrap>(0);
  BsProbe* probe = Make<BsProbe>(5301);
  probe->tag = 1;
  for (int i = 0; i < 2; ++i) bootstrap->GlobalObjects.PushBack(SharedPtr())->FromObject(probe);
  {
    BootstrapSingletonRef ref(5301, BsProbe::kClassId);
    EXPECT_EQ(ref.Get(), probe);
  }
  ASSERT_EQ(bootstrap->GlobalObjects.Count(), 1u);
  EXPECT_EQ(bootstrap->GlobalObjects[0].Get(), static_cast<HandleObject*>(probe));
  EXPECT_TRUE(BsProbe::destroyed.empty());
  bootstrap->ForgetObject(probe);
  Collect();
  EXPECT_EQ(BsProbe::destroyed, std::vector<uint32_t>{1});  // the bootstrap was the last owner
  bootstrap->ForgetObject(nullptr);
  DestroyManagedObject(bootstrap);
}

TEST_F(GameBootstrapTest, ReferencesAreReleasedInReverseOrder) {
  BsProbe* probes[3];
  for (uint32_t i = 0; i < 3; ++i) {
    probes[i] = Make<BsProbe>(5401 + i);
    probes[i]->tag = i + 1;
  }
  {
    struct Holder {
      BootstrapSingletonRef a{5401, BsProbe::kClassId};
      BootstrapSingletonRef b{5402, BsProbe::kClassId};
      BootstrapSingletonRef c{5403, BsProbe::kClassId};
    } holder;
    EXPECT_EQ(holder.c.Get(), probes[2]);
  }
  Collect();
  EXPECT_EQ(BsProbe::destroyed, (std::vector<uint32_t>{3, 2, 1}));
}

TEST_F(GameBootstrapTest, GameObjectCreatesTheEngineSingletonsAndReleasesThemAll) {
  auto* bootstrap = Make<GameBootstrap>(0);
  root.root = bootstrap;
  {
    GameObject game(false);
    EXPECT_EQ(GameObject::GetInstance(), &game);
    EXPECT_EQ(GameSetting::GetInstance(), objects.FindObject(GameSetting::kObjectId));
    ASSERT_NE(GameSetting::GetInstance(), nullptr);
    ASSERT_NE(GameConfig::GetInstance(), nullptr);
    ASSERT_NE(GameFix::GetInstance(), nullptr);
    EXPECT_EQ(game.GetSingleton(1), nullptr);  // the save-game class is not registered here
    EXPECT_EQ(game.GetSingleton(2), GameSetting::GetInstance());
    // The holder of the game's own singletons lives with the game object.
    ASSERT_NE(GameSingletons::GetInstance(), nullptr);
    EXPECT_NE(GameSingletons::GetInstance()->Get(15), nullptr);
  }
  EXPECT_EQ(GameSingletons::GetInstance(), nullptr);
  Collect();
  EXPECT_EQ(GameObject::GetInstance(), nullptr);
  EXPECT_EQ(GameSetting::GetInstance(), nullptr);
  EXPECT_EQ(GameConfig::GetInstance(), nullptr);
  EXPECT_EQ(GameFix::GetInstance(), nullptr);
  EXPECT_EQ(objects.FindObject(GameConfig::kObjectId), nullptr);
  EXPECT_EQ(GameBootstrap::GetInstance(), nullptr);
}

// ---- GameSetting ----

Bytes StoredSettingsUpToTheMesh() {
  Bytes b;
  U32(b, 0);  // no guidance optimiser
  for (float v : {2.5f, 3.5f, 6.5f, 1.5f, 1.25f, 0.5f, 0.75f, 1.0f}) F32(b, v);
  U32(b, 77);  // crowd capacity
  U8(b, 0);
  U8(b, 0);
  U32(b, 12);
  F32(b, 30.0f);
  F32(b, 70.0f);
  U8(b, 0);
  U32(b, 3);
  F32(b, 21.0f);
  F32(b, 61.0f);
  return b;
}

void ExpectDefaultsFromTheMeshOn(const GameSetting& s) {
  EXPECT_TRUE(s.SettingFlagA);
  EXPECT_EQ(s.SettingCountA, 50u);
  EXPECT_EQ(s.WorldSettings.Count(), 0u);
  EXPECT_EQ(s.CameraSensitivity, 5u);
  EXPECT_FALSE(s.CameraInvertSecond);
  EXPECT_FALSE(s.CameraInvertFirst);
  EXPECT_EQ(s.SettingRangeA, 10.0f);
  EXPECT_EQ(s.SettingRangeB, 40.0f);
  for (bool v : s.SettingSwitch) EXPECT_FALSE(v);
}

TEST_F(GameBootstrapTest, FreshSettingsHoldTheirDefaults) {
  auto* s = Make<GameSetting>(0);
  EXPECT_EQ(GameSetting::GetInstance(), s);
  EXPECT_EQ(s->GuidanceOptimizer, nullptr);  // no guidance classes in this fixture
  EXPECT_EQ(s->MinimumVelocityThreshold, 2.0f);
  EXPECT_EQ(s->MediumVelocityThreshold, 3.0f);
  EXPECT_EQ(s->HeavyVelocityThreshold, 6.0f);
  EXPECT_EQ(s->CharacterContactThreshold, 1.0f);
  EXPECT_EQ(s->TuningFactorB, 0.6f);
  EXPECT_EQ(s->TuningFactorD, 1.1f);
  EXPECT_EQ(s->CrowdCapacity, 100);
  EXPECT_TRUE(s->CrowdCapacityCheck && s->SettingFlagB && s->CrowdSwitch);
  EXPECT_EQ(s->CrowdUpdateIterations, 39u);
  EXPECT_EQ(s->CrowdRadius, 20.0f);
  EXPECT_EQ(s->CrowdRange, 64.0f);
  EXPECT_EQ(s->SettingCountB, 1u);
  EXPECT_EQ(s->SettingRangeC, 20.0f);
  EXPECT_EQ(s->SettingRangeD, 60.0f);
  ExpectDefaultsFromTheMeshOn(*s);
  EXPECT_FALSE(s->ForceSpawnNPCs || s->DebugSwitchA || s->DebugSwitchB || s->DebugSwitchC);
  EXPECT_EQ(s->DebugRange, 10.0f);
  EXPECT_EQ(s->FindWorldSetting(1234), nullptr);
  DestroyManagedObject(s);
  EXPECT_EQ(GameSetting::GetInstance(), nullptr);
}

TEST_F(GameBootstrapTest, SettingsReadStopsAtTheFirstFailingStep) {
  // Ends after the velocity thresholds: everything later keeps its default.
  Bytes shortStream;
  U32(shortStream, 0);
  for (float v : {2.5f, 3.5f, 6.5f, 1.5f}) F32(shortStream, v);
  auto* s = Make<GameSetting>(0);
  EXPECT_FALSE(Read(shortStream, *s));
  EXPECT_EQ(s->HeavyVelocityThreshold, 6.5f);
  EXPECT_EQ(s->CharacterContactThreshold, 1.5f);
  EXPECT_EQ(s->TuningFactorA, 1.0f);
  EXPECT_EQ(s->CrowdCapacity, 100);
  DestroyManagedObject(s);

  // Without the guidance zone mesh's class its bytes cannot be passed over: the read ends there.
  Bytes b = StoredSettingsUpToTheMesh();
  for (int i = 0; i < 40; ++i) U8(b, 1);
  s = Make<GameSetting>(0);
  EXPECT_FALSE(Read(b, *s));
  EXPECT_EQ(s->CrowdCapacity, 77);
  EXPECT_EQ(s->CrowdRange, 70.0f);
  EXPECT_FALSE(s->CrowdSwitch);
  EXPECT_EQ(s->SettingRangeD, 61.0f);
  ExpectDefaultsFromTheMeshOn(*s);
  DestroyManagedObject(s);
}

TEST_F(GameBootstrapTest, SettingsCloneKeepsTransientFieldsAndWorldRecords) {
  auto* s = Make<GameSetting>(0);
  BsProbe* world = Make<BsProbe>(5501);
  s->ForceSpawnNPCs = true;
  s->DebugRange = 3.0f;
  s->CrowdCapacity = 12;
  s->SettingSwitch[6] = true;
  WorldSetting* record = s->WorldSettings.PushBack(WorldSetting());
  record->World.FromObject(world);
  record->WorldValueB = 8;
  auto* copy = static_cast<GameSetting*>(s->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->ForceSpawnNPCs);
  EXPECT_EQ(copy->DebugRange, 3.0f);
  EXPECT_EQ(copy->CrowdCapacity, 12);
  EXPECT_TRUE(copy->SettingSwitch[6]);
  const WorldSetting* found = copy->FindWorldSetting(5501);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->WorldValueB, 8u);
  EXPECT_EQ(copy->FindWorldSetting(5502), nullptr);
  DestroyManagedObject(copy);
  DestroyManagedObject(s);
  DestroyManagedObject(world);
}

TEST_F(GameBootstrapTest, CameraSensitivityOutsideItsRangeIsStoredAsZero) {
  GameSetting s;
  struct Case {
    uint32_t level;
    uint8_t stored;
  };
  for (const Case& c : {Case{0, 0}, Case{7, 7}, Case{10, 10}, Case{11, 0}, Case{0xFFFFFFFFu, 0}}) {
    s.SetCameraSensitivity(c.level);
    EXPECT_EQ(s.CameraSensitivity, c.stored) << c.level;
  }
  s.SetCameraSensitivity(10);
  EXPECT_FLOAT_EQ(s.GetCameraInputMultiplier(), 1.55f);
}

TEST_F(GameBootstrapTest, CrowdSettersPassTheirValueOnWhenAWorldListensOnly) {
  static float radius = 0, range = 0;
  GameSetting s;
  s.SetCrowdRadius(5.0f);
  EXPECT_EQ(s.CrowdRadius, 5.0f);
  GameSetting::SetCrowdHooks({[](float v) { radius = v; }, [](float v) { range = v; }});
  s.SetCrowdRadius(6.0f);
  s.SetCrowdRange(7.0f);
  EXPECT_EQ(radius, 6.0f);
  EXPECT_EQ(range, 7.0f);
  EXPECT_EQ(s.CrowdRange, 7.0f);
  // A property write (tools, menus) goes through the same setters.
  const ClassDescriptor* d = s.GetClassInfo();
  for (auto [id, value, seen] : {std::tuple{0x2E6AF182u, 8.0f, &radius}, std::tuple{0x0FE9CAB5u, 9.0f, &range}}) {
    const PropertyRecord* record = nullptr;
    for (uint32_t i = 0; i < d->propertyCount; ++i)
      if (d->properties[i].id == id) record = &d->properties[i];
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->setter, nullptr);
    record->setter(&s, &value);
    EXPECT_EQ(*seen, value);
  }
  EXPECT_EQ(s.CrowdRadius, 8.0f);
  GameSetting::SetCrowdHooks({});
}

// ---- GameConfig, GameFix, GameplayManager ----

TEST_F(GameBootstrapTest, ConfigurationCorrectsAnUnsupportedCurrentLanguage) {
  constexpr uint32_t English = 1, French = 2, Spanish = 3, German = 5;
  struct Case {
    std::vector<uint32_t> supported;
    uint32_t defaultLanguage, current, expected;
  };
  for (const Case& c : {Case{{English, French}, Spanish, German, Spanish}, Case{{English, French}, English, French, French},
                        Case{{}, Spanish, English, Spanish}}) {
    Bytes b;
    U32(b, static_cast<uint32_t>(c.supported.size()));
    for (uint32_t language : c.supported) U32(b, language);
    U32(b, c.defaultLanguage);
    vortagen::SetCurrentLanguage(c.current);
    GameConfig config;
    ASSERT_TRUE(Read(b, config));
    EXPECT_EQ(config.SupportedLanguages.Count(), c.supported.size());
    EXPECT_EQ(vortagen::GetCurrentLanguage(), c.expected);
  }
}

TEST_F(GameBootstrapTest, FixesHoldTheirObjectsUntilFinalized) {
  BsProbe* fix = Make<BsProbe>(5601);
  fix->tag = 6;
  Bytes b;
  U32(b, 1);
  U32(b, 5601);
  auto* gameFix = Make<GameFix>(0);
  ASSERT_TRUE(Read(b, *gameFix));
  ASSERT_EQ(gameFix->FixObjects.Count(), 1u);
  auto* copy = static_cast<GameFix*>(gameFix->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->FixObjects[0].Get(), static_cast<HandleObject*>(fix));
  DestroyManagedObject(gameFix);
  Collect();
  EXPECT_TRUE(BsProbe::destroyed.empty());  // the copy still owns it
  DestroyManagedObject(copy);
  Collect();
  EXPECT_EQ(BsProbe::destroyed, std::vector<uint32_t>{6});
}

struct FakeWorlds {
  static inline std::vector<std::pair<uint32_t, bool>> loaded;  // (object id, gameplay world)
  static bool Last(uint32_t& id, bool& gameplay) {
    if (loaded.empty()) return false;
    id = loaded.back().first;
    gameplay = loaded.back().second;
    return true;
  }
};

TEST_F(GameBootstrapTest, GameplayManagerFollowsTheLastGameplayWorld) {
  GameplayManager::SetLastWorldQuery(&FakeWorlds::Last);
  GameplayManager manager;
  EXPECT_EQ(GameplayManager::GetInstance(), &manager);
  FakeWorlds::loaded = {};
  EXPECT_EQ(manager.GetWorldID(), 0u);
  FakeWorlds::loaded = {{4100, true}};
  EXPECT_EQ(manager.GetWorldID(), 4100u);
  FakeWorlds::loaded = {{4100, true}, {4200, false}};  // a menu world on top
  EXPECT_EQ(manager.GetWorldID(), 4100u);
  manager.Reset();
  FakeWorlds::loaded = {{4200, false}};
  EXPECT_EQ(manager.GetWorldID(), 0u);
  EXPECT_FALSE(manager.TestID(0));
  auto* copy = static_cast<GameplayManager*>(manager.Clone(nullptr));
  FakeWorlds::loaded = {{4300, true}};
  EXPECT_EQ(manager.GetWorldID(), 4300u);
  FakeWorlds::loaded = {};
  EXPECT_EQ(copy->GetWorldID(), 0u);
  DestroyManagedObject(copy);
}

// ---- Damaged streams ----

TEST_F(GameBootstrapTest, DamagedStreamsFailCleanly) {
  Bytes settings = StoredSettingsUpToTheMesh();
  Bytes config;
  U32(config, 2);
  U32(config, 1);
  U32(config, 2);
  U32(config, 1);
  Bytes fix;
  U32(fix, 2);
  U32(fix, 5701);
  U32(fix, 0);
  const Bytes* sources[] = {&settings, &config, &fix};
  const Bytes bootstrapBytes = StoredBootstrap();
  std::mt19937 random(3517);
  for (int round = 0; round < 2000; ++round) {
    const int kind = round % 4;
    Bytes b = kind == 3 ? bootstrapBytes : *sources[kind];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) b[random() % b.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) b.resize(random() % b.size());
    ManagedObject* object = nullptr;
    switch (kind) {
      case 0: object = Make<GameSetting>(0); break;
      case 1: object = Make<GameConfig>(0); break;
      case 2: object = Make<GameFix>(0); break;
      default: object = Make<GameBootstrap>(0); break;
    }
    ASSERT_NE(object, nullptr);
    (void)Read(b, *object);
    DestroyManagedObject(object);
  }
}

}  // namespace GameBootstrapTestFile
