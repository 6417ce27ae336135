// The bootstrap content element: its stored form after the content element's own fields (through
// the serializer, also from damaged streams), its clone, and the reference it holds on the game
// bootstrap while its package is loaded.
#include <gtest/gtest.h>

#include <random>

#include "engine/core/game/GameBootstrap.h"
#include "engine/data/LoadOnDemandContentElement.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/LoadingService.h"
#include "engine/serialization/Serializer.h"
#include "engine/world/flow/WorldContentElement.h"
#include "system/handles/HandleManager.h"
#include "tests/engine/StreamTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace BootstrapContentElementTestFile {

using StreamTest::Bytes;

constexpr uint32_t kPackage = 0x7100, kSaves = 0x7101, kBootstrap = 0x7102, kMission = 0x7103;

class BootstrapContentElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d :
         {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(), ContentElement::GetStaticDescriptor(),
          ContentPackage::GetStaticDescriptor(), LoadOnDemandContentElement::GetStaticDescriptor(),
          BootstrapContentElement::GetStaticDescriptor(), GameBootstrap::GetStaticDescriptor(),
          LoadInfo::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
  }
  void TearDown() override {
    LoadingService::ClearQueuedRequests();
    HandleManager::Instance().ProcessDestructionQueue();
  }

  static Bytes Write(ManagedObject* object) {
    return StreamTest::WriteBlocks([&](BinaryStream& stream) {
      Serializer s(&stream);
      s.state.currentObject = object;
      s.SerializeHeader(nullptr);
      s.SerializeObject(&object, nullptr);
      s.WritePrerequisites();
    });
  }
  bool Read(const Bytes& bytes, ManagedObject** slot) {
    StreamTest::Reader reader(source, bytes);
    Serializer s(&reader.stream);
    const bool read = s.SerializeHeader(nullptr) && s.SerializeObject(slot, nullptr);
    LoadingService::ClearQueuedRequests();
    return read;
  }
  // An element (not registered) naming every handle by id.
  static BootstrapContentElement* MakeNamed() {
    auto* element = static_cast<BootstrapContentElement*>(ObjectFactory::Create<BootstrapContentElement>(0, nullptr));
    element->package.FromId(kPackage);
    element->SaveGameManager.FromId(kSaves);
    element->Bootstrap.FromId(kBootstrap);
    element->RootMission.FromId(kMission);
    return element;
  }

  ClassManager classes;
  ObjectManager objects;
  StreamTest::ItemSource source;
};

TEST_F(BootstrapContentElementTest, StoredFormCarriesTheBaseFieldsThenItsOwn) {
  BootstrapContentElement* element = MakeNamed();
  element->loaded = 1;
  element->BootstrapRef.FromId(kBootstrap);  // never stored
  const Bytes bytes = Write(element);

  ManagedObject* read = nullptr;
  ASSERT_TRUE(Read(bytes, &read));
  auto* copy = dynamic_cast<BootstrapContentElement*>(read);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->option, 1);
  EXPECT_EQ(copy->loaded, 1);
  EXPECT_EQ(copy->package.GetId(), kPackage);
  EXPECT_EQ(copy->SaveGameManager.GetId(), kSaves);
  EXPECT_EQ(copy->Bootstrap.GetId(), kBootstrap);
  EXPECT_EQ(copy->RootMission.GetId(), kMission);
  EXPECT_FALSE(copy->BootstrapRef.IsSet());
  // Written again, the copy gives the same bytes.
  EXPECT_EQ(Write(copy), bytes);
  DestroyManagedObject(copy);
  DestroyManagedObject(element);
}

TEST_F(BootstrapContentElementTest, OtherElementsKeepTheirStoredForm) {
  // An element that adds nothing reads back its three fields, and a package stores both kinds in
  // place.
  auto* plain = static_cast<LoadOnDemandContentElement*>(ObjectFactory::Create<LoadOnDemandContentElement>(0, nullptr));
  plain->option = 1;
  plain->package.FromId(kPackage);
  ManagedObject* read = nullptr;
  ASSERT_TRUE(Read(Write(plain), &read));
  auto* copy = dynamic_cast<LoadOnDemandContentElement*>(read);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->option, 1);
  EXPECT_EQ(copy->loaded, 0);
  EXPECT_EQ(copy->package.GetId(), kPackage);
  DestroyManagedObject(copy);

  auto* package = static_cast<ContentPackage*>(ObjectFactory::Create<ContentPackage>(0, nullptr));
  BootstrapContentElement* carrier = MakeNamed();
  ASSERT_TRUE(package->elements.PushBack(plain) && package->elements.PushBack(carrier));
  ManagedObject* readPackage = nullptr;
  ASSERT_TRUE(Read(Write(package), &readPackage));
  auto* packageCopy = dynamic_cast<ContentPackage*>(readPackage);
  ASSERT_NE(packageCopy, nullptr);
  ASSERT_EQ(packageCopy->elements.Count(), 2u);
  EXPECT_NE(dynamic_cast<LoadOnDemandContentElement*>(packageCopy->elements[0]), nullptr);
  auto* carrierCopy = dynamic_cast<BootstrapContentElement*>(packageCopy->elements[1]);
  ASSERT_NE(carrierCopy, nullptr);
  EXPECT_EQ(carrierCopy->Bootstrap.GetId(), kBootstrap);
  EXPECT_EQ(carrierCopy->RootMission.GetId(), kMission);
  // The elements the read made belong to the package that read them; those built here do not.
  DestroyManagedObject(packageCopy);
  for (ContentElement* e : package->elements) DestroyManagedObject(e);
  package->elements.Reset();
  DestroyManagedObject(package);
}

TEST_F(BootstrapContentElementTest, APackageCollectsItsElementsOfOneClassInOrder) {
  auto* package = static_cast<ContentPackage*>(ObjectFactory::Create<ContentPackage>(0, nullptr));
  auto* plain = static_cast<LoadOnDemandContentElement*>(ObjectFactory::Create<LoadOnDemandContentElement>(0, nullptr));
  BootstrapContentElement* first = MakeNamed();
  BootstrapContentElement* second = MakeNamed();
  for (ContentElement* e : {static_cast<ContentElement*>(first), static_cast<ContentElement*>(plain),
                            static_cast<ContentElement*>(second)})
    ASSERT_TRUE(package->AddElement(e));

  EngineArray<BootstrapContentElement*> carriers;
  carriers.PushBack(nullptr);  // what the destination held stays in front
  package->CollectElements(carriers);
  ASSERT_EQ(carriers.Count(), 3u);
  EXPECT_EQ(carriers[1], first);
  EXPECT_EQ(carriers[2], second);
  // The base class takes every element; a class with no member leaves the destination as it was.
  EngineArray<ContentElement*> all;
  package->CollectElementsOfClass(ContentElement::kClassId, all);
  EXPECT_EQ(all.Count(), 3u);
  package->RemoveElement(plain);
  EngineArray<LoadOnDemandContentElement*> none;
  package->CollectElements(none);
  EXPECT_TRUE(none.IsEmpty());
  carriers.Reset();
  all.Reset();
  for (ContentElement* e : {static_cast<ContentElement*>(first), static_cast<ContentElement*>(plain),
                            static_cast<ContentElement*>(second)})
    DestroyManagedObject(e);
  package->elements.Reset();
  DestroyManagedObject(package);
}

TEST_F(BootstrapContentElementTest, ANewElementIsCriticalAndHoldsNothing) {
  BootstrapContentElement element;
  EXPECT_EQ(element.option, 1);
  EXPECT_EQ(element.loaded, 0);
  for (const HandleRef* h : {static_cast<const HandleRef*>(&element.SaveGameManager),
                             static_cast<const HandleRef*>(&element.Bootstrap),
                             static_cast<const HandleRef*>(&element.BootstrapRef),
                             static_cast<const HandleRef*>(&element.RootMission)})
    EXPECT_FALSE(h->IsSet());
}

TEST_F(BootstrapContentElementTest, LoadedPackageOwnsTheBootstrapUntilUnloaded) {
  auto* bootstrap = static_cast<GameBootstrap*>(ObjectFactory::Create<GameBootstrap>(kBootstrap, nullptr));
  SharedPtr owner;
  owner.FromObject(bootstrap);
  HandleRecord* record = owner.GetRecord();
  const uint32_t before = HandleRecord::OwnerCount(record);

  auto* element = static_cast<BootstrapContentElement*>(ObjectFactory::Create<BootstrapContentElement>(0, nullptr));
  element->Bootstrap.FromObject(bootstrap);
  // Unloading an element that never loaded releases nothing.
  element->OnUnloaded();
  EXPECT_EQ(HandleRecord::OwnerCount(record), before);
  element->OnLoaded();
  EXPECT_EQ(HandleRecord::OwnerCount(record), before + 1);
  EXPECT_EQ(element->BootstrapRef.Get(), bootstrap);
  element->OnLoaded();  // loaded again: still one reference
  EXPECT_EQ(HandleRecord::OwnerCount(record), before + 1);
  element->OnUnloaded();
  EXPECT_EQ(HandleRecord::OwnerCount(record), before);

  // Finalising drops the held bootstrap and the save-game manager.
  element->OnLoaded();
  element->SaveGameManager.FromObject(bootstrap);
  EXPECT_EQ(HandleRecord::OwnerCount(record), before + 2);
  element->Finalize();
  EXPECT_EQ(HandleRecord::OwnerCount(record), before);
  EXPECT_EQ(element->Bootstrap.Get(), bootstrap);  // the weak reference stays
  DestroyManagedObject(element);
  owner.Reset();
}

TEST_F(BootstrapContentElementTest, CloneSharesTheObjectsButNotTheLoadedReference) {
  auto* bootstrap = static_cast<GameBootstrap*>(ObjectFactory::Create<GameBootstrap>(kBootstrap, nullptr));
  SharedPtr owner;
  owner.FromObject(bootstrap);
  BootstrapContentElement* element = MakeNamed();
  element->option = 0;
  element->loaded = 1;
  element->SaveGameManager.FromObject(bootstrap);
  element->Bootstrap.FromObject(bootstrap);
  element->OnLoaded();
  const uint32_t before = HandleRecord::OwnerCount(owner.GetRecord());

  CloneScope::Begin();
  auto* copy = dynamic_cast<BootstrapContentElement*>(element->Clone(nullptr));
  CloneScope::End();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->option, 0);
  EXPECT_EQ(copy->loaded, 1);
  EXPECT_EQ(copy->package.GetId(), kPackage);
  EXPECT_EQ(copy->SaveGameManager.Get(), bootstrap);
  EXPECT_EQ(copy->Bootstrap.Get(), bootstrap);
  EXPECT_EQ(copy->RootMission.GetId(), kMission);
  EXPECT_FALSE(copy->BootstrapRef.IsSet());
  // One new owner: the copy's save-game manager.
  EXPECT_EQ(HandleRecord::OwnerCount(owner.GetRecord()), before + 1);
  DestroyManagedObject(copy);
  EXPECT_EQ(HandleRecord::OwnerCount(owner.GetRecord()), before);
  DestroyManagedObject(element);
  owner.Reset();
}

TEST_F(BootstrapContentElementTest, DamagedStreamsNeverCrash) {
  BootstrapContentElement* element = MakeNamed();
  const Bytes valid = Write(element);
  DestroyManagedObject(element);
  std::mt19937 random(1527);
  for (int round = 0; round < 800; ++round) {
    const Bytes bytes = StreamTest::Mutate(valid, random);
    ManagedObject* read = nullptr;
    (void)Read(bytes, &read);
    if (read) DestroyManagedObject(read);
  }
}

TEST_F(BootstrapContentElementTest, DamagedPackagesWithElementsNeverCrashOrLeak) {
  auto* package = static_cast<ContentPackage*>(ObjectFactory::Create<ContentPackage>(0, nullptr));
  auto* plain = static_cast<LoadOnDemandContentElement*>(ObjectFactory::Create<LoadOnDemandContentElement>(0, nullptr));
  BootstrapContentElement* carrier = MakeNamed();
  ASSERT_TRUE(package->elements.PushBack(plain) && package->elements.PushBack(carrier));
  const Bytes valid = Write(package);
  package->elements.Reset();
  for (ManagedObject* object : {static_cast<ManagedObject*>(plain), static_cast<ManagedObject*>(carrier),
                                static_cast<ManagedObject*>(package)})
    DestroyManagedObject(object);
  std::mt19937 random(1528);
  for (int round = 0; round < 600; ++round) {
    ManagedObject* read = nullptr;
    (void)Read(StreamTest::Mutate(valid, random), &read);
    // The package takes what it read with it (the sanitizer reports anything left or freed twice).
    if (read) DestroyManagedObject(read);
    HandleManager::Instance().ProcessDestructionQueue();
  }
}

}  // namespace BootstrapContentElementTestFile
