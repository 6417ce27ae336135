// The game bootstrap stored as an entry of linked objects with the singletons it carries: the
// entry writer lays out what the bootstrap's own reader takes, the loader reads the entry its root
// package names (at once in a direct start, on delivery in a deferred one) so the singleton
// references find the carried objects, and damaged entries or fields never crash either reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/core/game/GameBootstrap.h"
#include "engine/core/game/GameConfig.h"
#include "engine/core/startup/Language.h"
#include "engine/data/loading/Initializer.h"
#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/LoadingService.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/DataSource.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/StreamTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace GameBootstrapEntryTestFile {

using StreamTest::Bytes;

constexpr uint32_t kPackage = 0x00D00001u, kBootstrap = 0x00D00002u, kWorld = 0x00D01000u;

// The current archive: one entry under one id.
class EntryArchive final : public DataSource {
 public:
  EntryArchive() { m_previous = DataAccess::Detail::ExchangeDataSource(this); }
  ~EntryArchive() override { DataAccess::Detail::ExchangeDataSource(m_previous); }
  bool ReadObject(uint32_t id, uint8_t** data, uint32_t* size) override {
    if (id != entryId || entry.empty()) return false;
    *size = static_cast<uint32_t>(entry.size());
    *data = static_cast<uint8_t*>(Tolm::MemAlloc(entry.size()));
    if (!*data) return false;
    std::memcpy(*data, entry.data(), entry.size());
    return true;
  }
  uint32_t entryId = kBootstrap;
  Bytes entry;

 private:
  DataSource* m_previous;
};

// The root package the loader is shown: it names the bootstrap by id only.
struct NamedRoot {
  uint32_t bootstrapId = kBootstrap;
  static bool Get(void* context, GameBootstrapLoader::RootPackage& out) {
    out.packageId = kPackage;
    out.root = nullptr;
    out.bootstrapId = static_cast<NamedRoot*>(context)->bootstrapId;
    return true;
  }
};

class GameBootstrapEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               GameBootstrap::GetStaticDescriptor(), LoadInfo::GetStaticDescriptor(),
                               GameConfig::GetStaticDescriptor(), GameFix::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    Initializer::RegisterStandardLevels();
    // Reading a configuration may correct the engine's language.
    savedLanguage = vortagen::GetCurrentLanguage();
    GameBootstrapLoader::SetRootSource(&NamedRoot::Get, &root);
    archive.entry = Entry();
  }
  void TearDown() override {
    GameBootstrapLoader::SetRootSource(nullptr, nullptr);
    vortagen::SetCurrentLanguage(savedLanguage);
    LoadingService::ClearQueuedRequests();
    HandleManager::Instance().ProcessDestructionQueue();
  }

  // The bootstrap carrying a configuration (English and French, English by default) and the fixes,
  // with one load record, written as the entry and released again.
  Bytes Entry() {
    SharedPtr bootstrapHolder, configHolder, fixHolder;
    auto* bootstrap = static_cast<GameBootstrap*>(ObjectFactory::Create<GameBootstrap>(kBootstrap, nullptr));
    auto* config = static_cast<GameConfig*>(ObjectFactory::Create<GameConfig>(GameConfig::kObjectId, nullptr));
    auto* fix = static_cast<GameFix*>(ObjectFactory::Create<GameFix>(GameFix::kObjectId, nullptr));
    bootstrapHolder.FromObject(bootstrap);
    configHolder.FromObject(config);
    fixHolder.FromObject(fix);
    config->SupportedLanguages.PushBack(1);
    config->SupportedLanguages.PushBack(2);
    config->DefaultLanguage = 2;
    bootstrap->InitialGameMission.FromId(0x4400);
    bootstrap->GlobalObjects.PushBack(configHolder);
    bootstrap->GlobalObjects.PushBack(fixHolder);
    LoadInfo* info = bootstrap->LoadInfos.PushBack(LoadInfo());
    const char name[] = "Resort";
    info->FileName.Resize(sizeof name - 1);
    std::memcpy(info->FileName.text, name, sizeof name);
    info->ObjectID = kWorld;
    bootstrap->LoadInfos.PushBack(LoadInfo());  // a record without a name

    LinkedEntryWriter writer;
    EXPECT_TRUE(writer.Add(bootstrap) && writer.Add(config) && writer.Add(fix));
    BigEngineArray<uint8_t> entry;
    EXPECT_TRUE(writer.Build(entry));
    Bytes bytes(entry.begin(), entry.end());
    entry.Free();
    // The object's fields alone, as the serializer's compact mode reads them.
    for (ManagedObject* object : {static_cast<ManagedObject*>(bootstrap), static_cast<ManagedObject*>(config),
                                  static_cast<ManagedObject*>(fix)}) {
      BigEngineArray<uint8_t> data;
      EXPECT_TRUE(LinkedEntryWriter::WriteObjectData(object, object->GetObjectID(), data));
      fields.emplace_back(data.begin() + 8, data.end());
      data.Free();
    }
    bootstrap->Finalize();
    bootstrapHolder.Reset();
    configHolder.Reset();
    fixHolder.Reset();
    HandleManager::Instance().ProcessDestructionQueue();
    EXPECT_EQ(ObjectManager::GetInstance()->FindObject(kBootstrap), nullptr);
    return bytes;
  }
  // Reads fields through the serializer's compact mode into the object; false when the stream
  // was found bad.
  static bool ReadFields(const Bytes& bytes, ManagedObject& into) {
    StreamTest::ItemSource items;
    StreamTest::Reader reader(items, bytes);
    Serializer s(&reader.stream);
    s.mode = Serializer::Compact;
    s.state.objectInfoState = 0;
    into.Serialize(s);
    LoadingService::ClearQueuedRequests();
    return !s.StreamFailed();
  }

  ClassManager classes;
  ObjectManager objects;
  EntryArchive archive;
  NamedRoot root;
  std::vector<Bytes> fields;  // of the bootstrap, the configuration and the fixes
  uint32_t savedLanguage = 0;
};

TEST_F(GameBootstrapEntryTest, ADirectStartReadsTheNamedBootstrapAndItsSingletonsAreFound) {
  GameBootstrapLoader loader(false);
  GameBootstrap* bootstrap = loader.GetBootstrap();
  ASSERT_NE(bootstrap, nullptr);
  EXPECT_EQ(bootstrap->GetObjectID(), kBootstrap);
  EXPECT_EQ(loader.GetBootstrapId(), kBootstrap);
  EXPECT_FALSE(loader.IsDeferred());
  EXPECT_EQ(bootstrap->InitialGameMission.GetId(), 0x4400u);
  EXPECT_EQ(bootstrap->FindObjectIDByName("resort_north"), kWorld);
  EXPECT_STREQ(bootstrap->GetFileName(0), "");
  ASSERT_EQ(bootstrap->GlobalObjects.Count(), 2u);
  auto* config = dynamic_cast<GameConfig*>(static_cast<ManagedObject*>(bootstrap->GlobalObjects[0].Get()));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->SupportedLanguages.Count(), 2u);
  EXPECT_EQ(config->DefaultLanguage, 2u);

  // The references find the carried objects rather than making new ones; one the entry lacks is
  // made from its class defaults and is not the bootstrap's.
  {
    BootstrapSingletonRef configRef(GameConfig::kObjectId, GameConfig::kClassId);
    BootstrapSingletonRef fixRef(GameFix::kObjectId, GameFix::kClassId);
    BootstrapSingletonRef other(5555, GameFix::kClassId);
    EXPECT_EQ(configRef.Get(), config);
    EXPECT_TRUE(bootstrap->HoldsObject(fixRef.Get()));
    ASSERT_NE(other.Get(), nullptr);
    EXPECT_FALSE(bootstrap->HoldsObject(other.Get()));
  }
  // Released in reverse, each reference made the bootstrap forget its object.
  EXPECT_EQ(bootstrap->GlobalObjects.Count(), 0u);
}

TEST_F(GameBootstrapEntryTest, ADeferredStartReadsTheBootstrapOnlyOnDelivery) {
  GameBootstrapLoader loader(true);
  EXPECT_TRUE(loader.IsDeferred());
  EXPECT_EQ(loader.GetBootstrap(), nullptr);
  EXPECT_EQ(loader.GetBootstrapId(), kBootstrap);
  EXPECT_EQ(ObjectManager::GetInstance()->FindObject(GameConfig::kObjectId), nullptr);
  {
    BootstrapSingletonRef early(GameConfig::kObjectId, GameConfig::kClassId);
    EXPECT_EQ(early.Get(), nullptr);
  }
  // No content manager: the delivery ends at once, and its end reads the entry.
  loader.OnDeliveryRequested();
  EXPECT_FALSE(loader.IsDeferred());
  GameBootstrap* bootstrap = loader.GetBootstrap();
  ASSERT_NE(bootstrap, nullptr);
  EXPECT_EQ(bootstrap->GlobalObjects.Count(), 2u);
  BootstrapSingletonRef late(GameConfig::kObjectId, GameConfig::kClassId);
  EXPECT_TRUE(bootstrap->HoldsObject(late.Get()));
}

TEST_F(GameBootstrapEntryTest, ABootstrapTheDataLacksLeavesTheSingletonsToTheirDefaults) {
  struct Case {
    const char* what;
    uint32_t namedId;
    bool entry;
  };
  for (const Case& c : {Case{"named, not in the archive", kBootstrap, false},
                        Case{"named, another id's entry", kBootstrap + 7, true}, Case{"not named", 0, true}}) {
    SCOPED_TRACE(c.what);
    root.bootstrapId = c.namedId;
    if (!c.entry) archive.entry.clear();
    {
      GameBootstrapLoader loader(false);
      EXPECT_TRUE(loader.HasPackage());
      EXPECT_FALSE(loader.HasBootstrap());
      EXPECT_EQ(loader.GetBootstrap(), nullptr);
      EXPECT_EQ(loader.GetBootstrapId(), 0u);
      BootstrapSingletonRef config(GameConfig::kObjectId, GameConfig::kClassId);
      ASSERT_NE(config.Get(), nullptr);
      EXPECT_EQ(static_cast<GameConfig*>(config.Get())->SupportedLanguages.Count(), 0u);
    }
    HandleManager::Instance().ProcessDestructionQueue();
    archive.entry = Entry();
  }
}

TEST_F(GameBootstrapEntryTest, TheSerializerReadsTheFieldsTheEntryWriterWrote) {
  ASSERT_EQ(fields.size(), 3u);
  auto* bootstrap = static_cast<GameBootstrap*>(ObjectFactory::Create<GameBootstrap>(0, nullptr));
  auto* config = static_cast<GameConfig*>(ObjectFactory::Create<GameConfig>(0, nullptr));
  auto* fix = static_cast<GameFix*>(ObjectFactory::Create<GameFix>(0, nullptr));
  EXPECT_TRUE(ReadFields(fields[0], *bootstrap));
  EXPECT_TRUE(ReadFields(fields[1], *config));
  EXPECT_TRUE(ReadFields(fields[2], *fix));
  EXPECT_EQ(bootstrap->InitialGameMission.GetId(), 0x4400u);
  ASSERT_EQ(bootstrap->GlobalObjects.Count(), 2u);
  EXPECT_EQ(bootstrap->GlobalObjects[1].GetId(), GameFix::kObjectId);
  ASSERT_EQ(bootstrap->LoadInfos.Count(), 2u);
  EXPECT_STREQ(bootstrap->GetFileName(kWorld), "Resort");
  EXPECT_EQ(bootstrap->LoadInfos[1].FileName.text, nullptr);
  EXPECT_EQ(config->SupportedLanguages.Count(), 2u);
  EXPECT_EQ(config->DefaultLanguage, 2u);
  EXPECT_EQ(fix->FixObjects.Count(), 0u);
  // A load table cut short is a bad stream.
  const Bytes cut(fields[0].begin(), fields[0].end() - 3);
  EXPECT_FALSE(ReadFields(cut, *bootstrap));
  for (ManagedObject* object : {static_cast<ManagedObject*>(bootstrap), static_cast<ManagedObject*>(config),
                                static_cast<ManagedObject*>(fix)})
    DestroyManagedObject(object);
}

// Seeded damage of the whole entry (through the loader) and of each object's fields (through the
// serializer): every read ends, with or without a bootstrap, never in a crash.
TEST_F(GameBootstrapEntryTest, DamagedEntriesAndFieldsNeverCrash) {
  const Bytes entry = archive.entry;
  const std::vector<Bytes> valid = fields;
  std::mt19937 random(3520);
  for (uint32_t round = 0; round < 300; ++round) {
    archive.entry = StreamTest::Mutate(entry, random);
    {
      GameBootstrapLoader loader(false);
      BootstrapSingletonRef config(GameConfig::kObjectId, GameConfig::kClassId);
      if (GameBootstrap* bootstrap = loader.GetBootstrap()) {
        EXPECT_LE(bootstrap->GlobalObjects.Count(), 2u);
      }
    }
    HandleManager::Instance().ProcessDestructionQueue();
    for (uint32_t kind = 0; kind < valid.size(); ++kind) {
      ManagedObject* object = nullptr;
      switch (kind) {
        case 0: object = static_cast<ManagedObject*>(ObjectFactory::Create<GameBootstrap>(0, nullptr)); break;
        case 1: object = static_cast<ManagedObject*>(ObjectFactory::Create<GameConfig>(0, nullptr)); break;
        default: object = static_cast<ManagedObject*>(ObjectFactory::Create<GameFix>(0, nullptr)); break;
      }
      ASSERT_NE(object, nullptr);
      (void)ReadFields(StreamTest::Mutate(valid[kind], random), *object);
      DestroyManagedObject(object);
    }
  }
  // Every object a damaged read made is gone with its owners.
  EXPECT_EQ(ObjectManager::GetInstance()->FindObject(kBootstrap), nullptr);
  EXPECT_EQ(ObjectManager::GetInstance()->FindObject(GameConfig::kObjectId), nullptr);
}

}  // namespace GameBootstrapEntryTestFile
