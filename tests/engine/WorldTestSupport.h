#pragma once
// Shared pieces of the world tests: the class registrations, an engine command queue with the
// world's command targets, and world components that log what the world calls on them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/entities/EntityManager.h"
#include "engine/world/FakeEntities.h"
#include "engine/world/World.h"
#include "engine/world/WorldComponent.h"
#include "engine/world/WorldDivision.h"
#include "engine/world/WorldEvents.h"
#include "engine/world/WorldFrameLink.h"
#include "engine/world/WorldGraphicData.h"
#include "engine/world/WorldSeams.h"
#include "system/handles/HandleManager.h"

namespace WorldTest {

using Log = std::vector<std::string>;

// Logs its hooks and updates into a shared log under its name.
class LoggingComponent : public WorldComponent {
 public:
  LoggingComponent() = default;
  LoggingComponent(std::string name, int32_t priority, Log* log, bool playback = false)
      : m_name(std::move(name)), m_priority(priority), m_log(log), m_playback(playback) {}
  void Update(WorldTaskGraph*) override { Add("update"); }
  int32_t GetUpdatePriority() const override { return m_priority; }
  bool UpdatesDuringPlayback() const override { return m_playback; }
  void OnResetPassA() override { Add("A"); }
  void OnResetPassC() override { Add("C"); }
  void OnResetPassB() override { Add("B"); }
  void OnWorldDestroyed() override { Add("destroyed"); }
  void OnAddedToWorld(World* world) override { Add(std::string("added") + (world && GetOwnerWorld() == world ? "" : " ?")); }
  void OnRemovedFromWorld(World* world) override {
    Add(std::string("removed") + (world && GetOwnerWorld() == world ? " (owner set)" : " (owner gone)"));
  }

 private:
  void Add(const std::string& what) {
    if (m_log) m_log->push_back(what + " " + m_name);
  }
  std::string m_name;
  int32_t m_priority = 2;
  Log* m_log = nullptr;
  bool m_playback = false;
};

template <typename T, typename... Args>
SharedPtr MakeShared(T** out, Args&&... args) {
  T* object = Tolm::New<T>(nullptr, std::forward<Args>(args)...);
  SharedPtr handle;
  handle.FromObject(object);
  if (out) *out = object;
  return handle;
}

template <typename T>
SharedPtr Make(T** out = nullptr) {
  T* object = static_cast<T*>(ObjectFactory::Create<T>(0, nullptr));
  SharedPtr handle;
  handle.FromObject(object);
  if (out) *out = object;
  return handle;
}

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ClassManager::GetInstance(), &classes);
    ASSERT_EQ(ObjectManager::GetInstance(), &objects);
    for (ClassDescriptor* d : {Object::GetStaticDescriptor(), ManagedObject::GetStaticDescriptor(),
                               ActiveSlots::GetStaticDescriptor(), Component::GetStaticDescriptor(),
                               BaseEntity::GetStaticDescriptor(), Entity::GetStaticDescriptor(),
                               BoundingVolume::GetStaticDescriptor(), EntityDescriptor::GetStaticDescriptor(),
                               World::GetStaticDescriptor(), WorldEngineData::GetStaticDescriptor(),
                               WorldComponent::GetStaticDescriptor(), WorldFilterComponent::GetStaticDescriptor(),
                               WorldMetaData::GetStaticDescriptor(), WorldTypeMetaAttribute::GetStaticDescriptor(),
                               WorldDivision::GetStaticDescriptor(), WorldArea::GetStaticDescriptor(),
                               WorldDivisionContainer::GetStaticDescriptor(), FakeEntities::GetStaticDescriptor(),
                               WorldGraphicData::GetStaticDescriptor(), WorldParticleSystem::GetStaticDescriptor(),
                               TextureBase::GetStaticDescriptor(), IDynamicLoader::GetStaticDescriptor(),
                               RegionLayoutManager::GetStaticDescriptor(), WorldTransitionPortal::GetStaticDescriptor(),
                               NavMeshManager::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    m_previousTargets = EngineCommandQueue::GetTargets();
    m_recorder.log = &executed;
    EngineCommandQueue::SetTargets(&m_recorder);
  }
  void TearDown() override {
    EngineCommandQueue::SetTargets(m_previousTargets);
    World::ClearCurrent();
    HandleManager::Instance().Flush();
  }
  // Runs every queued engine command.
  void RunCommands() {
    HandleManager::Instance().PublishPending();
    commands.Publish();
    commands.Execute();
  }
  // What the commands run so far did: "add <id>", "remove <id>", "release <id>" in order.
  Log executed;

  ClassManager classes;
  ObjectManager objects;
  EngineCommandQueue commands;

 private:
  // Logs each command, then lets the world's targets run it.
  struct Recorder final : EngineCommandTargets {
    void AddToWorld(const SharedPtr& w, const SharedPtr& e) override {
      log->push_back("add " + std::to_string(e.GetId()));
      WorldFrameLink::GetTargets().AddToWorld(w, e);
    }
    void RemoveFromWorld(const SharedPtr& w, const SharedPtr& e) override {
      log->push_back("remove " + std::to_string(e.GetId()));
      WorldFrameLink::GetTargets().RemoveFromWorld(w, e);
    }
    void ReleaseEntityManager(const SharedPtr& w) override {
      log->push_back("release " + std::to_string(w.GetId()));
      WorldFrameLink::GetTargets().ReleaseEntityManager(w);
    }
    void NavigationAdd(const SharedPtr&) override {}
    void NavigationRemove(const SharedPtr&) override {}
    void BlockAdd(const SharedPtr&, const SharedPtr&) override {}
    void BlockRemove(const SharedPtr&, const SharedPtr&) override {}
    void Attach(const SharedPtr& e, uint32_t father, const zovMatrix44* local) override {
      log->push_back("attach " + std::to_string(e.GetId()));
      WorldFrameLink::GetTargets().Attach(e, father, local);
    }
    void LoadObject(uint32_t, uint32_t) override {}
    void FlushPhysics() override {}
    Log* log = nullptr;
  } m_recorder;
  EngineCommandTargets* m_previousTargets = nullptr;
};

inline std::string Id(const char* what, const HandleRef& handle) { return std::string(what) + " " + std::to_string(handle.GetId()); }

}  // namespace WorldTest
