// Entity events: the request, teleport and set-matrix events in their stored form and as copies,
// handler look-up for entity event classes, and the events that announce an entity entering and
// leaving a world (queued after the addition, at once before the removal).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "engine/logic/events/EntityEvent.h"
#include "engine/logic/EventQueue.h"
#include "engine/logic/LogicStream.h"
#include "engine/serialization/Serializer.h"
#include "tests/engine/StreamTestSupport.h"
#include "tests/engine/WorldTestSupport.h"

namespace EntityEventTestFile {

using namespace WorldTest;

class CountingComponent : public Component {
  GLS_CLASS(CountingComponent)
  CountingComponent() = default;
  void OnAddedToWorld(void*) override { ++added; }
  void OnRemovedFromWorld(void*) override { ++removed; }
  int added = 0;
  int removed = 0;
};

template <typename E>
class Handler final : public EventClassFunctor<E::kClassId> {
 public:
  void Invoke(Event* event) override {
    ++calls;
    if (action) action(static_cast<E*>(event));
  }
  std::function<void(E*)> action;
  int calls = 0;
};

class Listener : public EventListener {};

template <typename T>
StreamTest::Bytes WriteOwned(T* object) {
  return StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    ASSERT_TRUE(LogicStream::Owned(s, "Object", object));
  });
}

template <typename T>
bool ReadOwned(StreamTest::ItemSource& items, const StreamTest::Bytes& bytes, T*& slot) {
  StreamTest::Reader reader(items, bytes);
  Serializer s(&reader.stream);
  return LogicStream::Owned(s, "Object", slot);
}

zovMatrix44 Translation(float x, float y, float z) {
  zovMatrix44 m = zovMatrix44::Identity();
  m.SetTranslation(zovVector4(x, y, z, 1.0f));
  return m;
}

}  // namespace EntityEventTestFile
using namespace EntityEventTestFile;  // names above stay visible to the rest of this file

GLS_REGISTER_CLASS(CountingComponent, Component)

namespace EntityEventTestFile {

class EntityEventTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (ClassDescriptor* d :
         {Event::GetStaticDescriptor(), EntityEvent::GetStaticDescriptor(), EntityRequestEvent::GetStaticDescriptor(),
          TeleportEntityEvent::GetStaticDescriptor(), SetGlobalMatrixEvent::GetStaticDescriptor(),
          AddEntityEvent::GetStaticDescriptor(), RemoveEntityEvent::GetStaticDescriptor(),
          CountingComponent::GetStaticDescriptor()})
      classes.RegisterClass(d);
    // Not numbered: other suites rely on the event classes' descriptors as they left them.
  }
  void TearDown() override {
    queue.Clear();
    Fixture::TearDown();
  }
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  EventQueue queue;
  StreamTest::ItemSource items;
};

TEST_F(EntityEventTest, StoredFormsRoundTripAndTheRunTimeOptionIsNotStored) {
  Entity* entity = nullptr;
  SharedPtr keep = Make<Entity>(&entity);
  objects.GetObjectID(entity, true);

  TeleportEntityEvent teleport;
  teleport.SetEntity(entity);
  teleport.Destination = Translation(1.0f, 2.0f, 3.0f);
  teleport.OptionB = true;
  teleport.OptionC = true;
  Event* read = nullptr;
  TeleportEntityEvent* source = &teleport;
  ASSERT_TRUE(ReadOwned(items, WriteOwned(source), read));
  auto* back = dynamic_cast<TeleportEntityEvent*>(read);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->EntityHandle.Get(), static_cast<HandleObject*>(entity));
  EXPECT_EQ(back->Destination.GetTranslationRow().y, 2.0f);
  EXPECT_FALSE(back->OptionA);
  EXPECT_TRUE(back->OptionB);
  EXPECT_FALSE(back->OptionC) << "the third option is run-time only";
  LogicStream::Destroy(read);

  // No entity: the null handle is written and read back.
  EntityRequestEvent request;
  request.SetEntity(nullptr);
  request.Type = EntityRequestEvent::Cut;
  request.Answer = EntityRequestEvent::Rejected;
  EntityRequestEvent* requestSource = &request;
  Event* readRequest = nullptr;
  ASSERT_TRUE(ReadOwned(items, WriteOwned(requestSource), readRequest));
  auto* requestBack = dynamic_cast<EntityRequestEvent*>(readRequest);
  ASSERT_NE(requestBack, nullptr);
  EXPECT_FALSE(requestBack->EntityHandle.IsSet());
  EXPECT_EQ(requestBack->Type, uint32_t{EntityRequestEvent::Cut});
  EXPECT_EQ(requestBack->Answer, uint32_t{EntityRequestEvent::Rejected});
  LogicStream::Destroy(readRequest);

  SetGlobalMatrixEvent matrixEvent;
  matrixEvent.Matrix = Translation(-4.0f, 0.5f, 9.0f);
  SetGlobalMatrixEvent* matrixSource = &matrixEvent;
  Event* readMatrix = nullptr;
  ASSERT_TRUE(ReadOwned(items, WriteOwned(matrixSource), readMatrix));
  auto* matrixBack = dynamic_cast<SetGlobalMatrixEvent*>(readMatrix);
  ASSERT_NE(matrixBack, nullptr);
  EXPECT_EQ(matrixBack->Matrix.GetTranslationRow().x, -4.0f);
  LogicStream::Destroy(readMatrix);
}

TEST_F(EntityEventTest, ABlockEndingAfterTheEventPartLeavesTheDefaultsAndBadEnumsAreRefused) {
  // A plain Event's block relabelled as a request: the continue test answers no after it.
  Event plain;
  Event* plainSource = &plain;
  StreamTest::Bytes bytes = WriteOwned(plainSource);
  const uint32_t id = EntityRequestEvent::kClassId;
  std::memcpy(bytes.data(), &id, 4);
  Event* read = nullptr;
  ASSERT_TRUE(ReadOwned(items, bytes, read));
  auto* request = dynamic_cast<EntityRequestEvent*>(read);
  ASSERT_NE(request, nullptr);
  EXPECT_FALSE(request->EntityHandle.IsSet());
  EXPECT_EQ(request->Type, uint32_t{EntityRequestEvent::CanUse});
  EXPECT_EQ(request->Answer, uint32_t{EntityRequestEvent::Unhandled});
  LogicStream::Destroy(read);

  // A response past the enum fails the read.
  EntityRequestEvent bad;
  bad.Answer = 7;
  EntityRequestEvent* badSource = &bad;
  Event* refused = nullptr;
  EXPECT_FALSE(ReadOwned(items, WriteOwned(badSource), refused));
  EXPECT_EQ(refused, nullptr);
}

TEST_F(EntityEventTest, MutatedStoredEventsNeverCrash) {
  TeleportEntityEvent teleport;
  teleport.Destination = Translation(1.0f, 2.0f, 3.0f);
  teleport.OptionA = true;
  TeleportEntityEvent* source = &teleport;
  const StreamTest::Bytes valid = WriteOwned(source);
  std::mt19937 rng(3701);
  for (int round = 0; round < 400; ++round) {
    Event* read = nullptr;
    (void)ReadOwned(items, StreamTest::Mutate(valid, rng), read);
    LogicStream::Destroy(read);
  }
}

TEST_F(EntityEventTest, CopiesCarryEveryFieldButWorldEventsDropTheirEntity) {
  Entity* entity = nullptr;
  SharedPtr keep = Make<Entity>(&entity);
  Entity* sender = nullptr;
  SharedPtr keepSender = Make<Entity>(&sender);

  TeleportEntityEvent teleport;
  teleport.Sender.FromObject(sender);
  teleport.SetEntity(entity);
  teleport.Destination = Translation(5.0f, 6.0f, 7.0f);
  teleport.OptionA = true;
  teleport.OptionC = true;
  EntityRequestEvent request;
  request.SetEntity(entity);
  request.Type = EntityRequestEvent::Drop;
  request.Answer = EntityRequestEvent::AcceptedWait;

  for (bool viaClone : {false, true}) {
    SCOPED_TRACE(viaClone ? "Clone" : "Duplicate");
    Event* t = viaClone ? static_cast<Event*>(teleport.Clone(nullptr)) : teleport.Duplicate();
    auto* tc = dynamic_cast<TeleportEntityEvent*>(t);
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->Sender.Get(), static_cast<HandleObject*>(sender));
    EXPECT_EQ(tc->EntityHandle.Get(), static_cast<HandleObject*>(entity));
    EXPECT_EQ(tc->Destination.GetTranslationRow().z, 7.0f);
    EXPECT_TRUE(tc->OptionA);
    EXPECT_FALSE(tc->OptionB);
    EXPECT_TRUE(tc->OptionC);
    Tolm::Delete(t);
    Event* r = viaClone ? static_cast<Event*>(request.Clone(nullptr)) : request.Duplicate();
    auto* rc = dynamic_cast<EntityRequestEvent*>(r);
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->Type, uint32_t{EntityRequestEvent::Drop});
    EXPECT_EQ(rc->Answer, uint32_t{EntityRequestEvent::AcceptedWait});
    Tolm::Delete(r);
  }

  AddEntityEvent added;
  added.Sender.FromObject(sender);
  added.Target.FromObject(entity);
  added.entity = entity;
  auto* addCopy = dynamic_cast<AddEntityEvent*>(added.Clone(nullptr));
  ASSERT_NE(addCopy, nullptr);
  EXPECT_EQ(addCopy->Sender.Get(), static_cast<HandleObject*>(sender));
  EXPECT_EQ(addCopy->Target.Get(), static_cast<HandleObject*>(entity));
  EXPECT_EQ(addCopy->entity, nullptr);
  Tolm::Delete(static_cast<Event*>(addCopy));
  RemoveEntityEvent removed;
  removed.entity = entity;
  auto* removeCopy = dynamic_cast<RemoveEntityEvent*>(removed.Clone(nullptr));
  ASSERT_NE(removeCopy, nullptr);
  EXPECT_EQ(removeCopy->entity, nullptr);
  Tolm::Delete(static_cast<Event*>(removeCopy));

  // Without an entity there is no receiver.
  EXPECT_EQ(teleport.ResolveReceiver(nullptr), nullptr);
}

TEST_F(EntityEventTest, TeleportReachesTeleportHandlersButNeverAnEntityEventHandler) {
  Entity* entity = nullptr;
  SharedPtr keep = Make<Entity>(&entity);
  Listener listener;
  Handler<TeleportEntityEvent> onTeleport;
  Handler<EntityEvent> onAny;
  zovVector4 seen;
  onTeleport.action = [&](TeleportEntityEvent* e) {
    EXPECT_EQ(e->EntityHandle.Get(), static_cast<HandleObject*>(entity));
    seen = e->Destination.GetTranslationRow();
    EXPECT_EQ(entity->GetWorldMatrix().GetTranslationRow().x, 3.0f) << "moved before the event";
  };
  listener.AddHandler(&onTeleport);
  listener.AddHandler(&onAny);
  listener.Subscribe(queue.GetUniverseChannel());

  entity->TeleportTo(zovVector4(3.0f, -1.0f, 8.0f, 0.0f));
  EXPECT_EQ(onTeleport.calls, 1);
  EXPECT_EQ(onAny.calls, 0);
  EXPECT_EQ(seen.x, 3.0f);
  EXPECT_EQ(seen.z, 8.0f);
  EXPECT_EQ(seen.w, 1.0f);
  listener.Unsubscribe(queue.GetUniverseChannel());
}

TEST_F(EntityEventTest, WorldEventsSeeTheEntityAddedCompletelyAndRemovedBeforeItsComponentsAreTold) {
  World* world = nullptr;
  SharedPtr keepWorld = Make<World>(&world);
  Entity* entity = nullptr;
  SharedPtr handle = Make<Entity>(&entity);
  auto* counting = static_cast<CountingComponent*>(ObjectFactory::Create<CountingComponent>(0, nullptr));
  ASSERT_TRUE(entity->AddComponent(counting));

  Listener listener;
  Handler<AddEntityEvent> onAdd;
  Handler<RemoveEntityEvent> onRemove;
  onAdd.action = [&](AddEntityEvent* e) {
    EXPECT_EQ(e->entity, entity);
    EXPECT_EQ(entity->GetWorld(), world);
    EXPECT_TRUE(world->GetEntityManager()->ContainsEntity(handle));
    EXPECT_EQ(counting->added, 1) << "components were told first";
  };
  onRemove.action = [&](RemoveEntityEvent* e) {
    EXPECT_EQ(e->entity, entity);
    EXPECT_EQ(entity->GetWorld(), world) << "still in the world";
    EXPECT_EQ(counting->removed, 0) << "components not told yet";
  };
  listener.AddHandler(&onAdd);
  listener.AddHandler(&onRemove);
  listener.Subscribe(queue.GetUniverseChannel());

  world->AddEntityDeferred(handle);
  RunCommands();
  EXPECT_EQ(onAdd.calls, 0) << "the add event is queued";
  EXPECT_TRUE(entity->selfHandle.IsSet());
  queue.Dispatch();
  EXPECT_EQ(onAdd.calls, 1);

  world->RemoveEntityDeferred(handle);
  RunCommands();
  EXPECT_EQ(onRemove.calls, 1) << "the remove event is sent at once";
  EXPECT_EQ(counting->removed, 1);
  queue.Dispatch();
  EXPECT_EQ(onAdd.calls, 1);
  listener.Unsubscribe(queue.GetUniverseChannel());
}

}  // namespace EntityEventTestFile
