// Records leave the persistence index and are destroyed while other threads restore, forget and
// send commands to their objects: a record found under the lock is never used after it is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/core/game/PersistenceManager.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/paths/PropertyPathNodeSolver.h"
#include "engine/reflection/ClassManager.h"
#include "system/handles/HandleManager.h"

namespace {

constexpr uint32_t kCommand = 0x4E8B8CA4u;

class ThreadedPersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    for (ClassDescriptor* d :
         {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
          ClassPersistenceTemplate::GetStaticDescriptor(), PersistentPropertyInfo::GetStaticDescriptor(),
          PersistentCommandInfo::GetStaticDescriptor(), PropertyPath::GetStaticDescriptor(),
          PropertyPathNodeSolver::GetStaticDescriptor(), ObjectPersistence::GetStaticDescriptor(),
          ObjectPersistenceData::GetStaticDescriptor(), PersistentCommandData::GetStaticDescriptor(),
          PersistenceManager::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    manager = static_cast<PersistenceManager*>(ObjectFactory::Create<PersistenceManager>(0, nullptr));
    persistenceTemplate =
        static_cast<ClassPersistenceTemplate*>(ObjectFactory::Create<ClassPersistenceTemplate>(0, nullptr));
    persistenceTemplate->CommandInfos.PushBack(PersistentCommandInfo{kCommand, 4});
  }
  void TearDown() override {
    DestroyManagedObject(manager);
    DestroyManagedObject(persistenceTemplate);
    HandleManager::Instance().ProcessDestructionQueue();
  }
  ClassManager classes;
  ObjectManager objects;
  PersistenceManager* manager = nullptr;
  ClassPersistenceTemplate* persistenceTemplate = nullptr;
};

TEST_F(ThreadedPersistenceTest, RecordsRemovedAndFreedWhileInUse) {
  std::atomic<bool> done{false};
  std::atomic<uint32_t> stored{0};
  std::thread users([&] {
    const uint32_t word = 5;
    while (!done.load()) {
      for (uint32_t id = 9001; id <= 9004; ++id) {
        manager->RestoreObject(id, nullptr);
        if (manager->RecordCommand(id, kCommand, reinterpret_cast<const uint8_t*>(&word))) stored.fetch_add(1);
        manager->ForgetObject(id);
      }
    }
  });
  for (int round = 0; round < 3000; ++round) {
    auto* parent = static_cast<ObjectPersistence*>(ObjectFactory::Create<ObjectPersistence>(0, nullptr));
    parent->Template.FromObject(persistenceTemplate);
    parent->PersistentObject.FromId(9001 + static_cast<uint32_t>(round % 2));
    parent->PersistentData.CommandData.PushBack(PersistentCommandData())->ParameterData.Resize(4, uint8_t{0});
    auto* child = static_cast<ObjectPersistence*>(ObjectFactory::Create<ObjectPersistence>(0, nullptr));
    child->PersistentObject.FromId(9003);
    parent->Children.PushBack(child);
    manager->AddRecord(parent);
    manager->RemoveRecord(parent);
    DestroyManagedObject(parent);
  }
  done.store(true);
  users.join();
  EXPECT_EQ(manager->GetRecordCount(), 0u);
}

}  // namespace
