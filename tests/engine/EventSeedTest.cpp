#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/logic/events/ActivateEvent.h"
#include "engine/logic/events/ContextChangeEvent.h"
#include "engine/logic/EventQueue.h"
#include "engine/logic/EventSeed.h"
#include "engine/logic/LogicStream.h"
#include "engine/logic/events/ResourceChangedEvent.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "engine/world/entities/Entity.h"
#include "tests/engine/StreamTestSupport.h"

namespace EventSeedTestFile {

// A concrete broadcasting seed over a channel the test owns.
class ProbeSeed : public SenderOverrideBroadcastingEventSeed {
  GLS_CLASS(ProbeSeed)
  Object* Clone(Object* target) const override { return CloneAs<ProbeSeed>(target); }
  Event* CreateEvent() override {
    LogicStream::Destroy(EventTemplate);
    EventTemplate = Tolm::New<ActivateEvent>(nullptr);
    return EventTemplate;
  }
  Channel* GetBroadcastSource(ManagedObject*) override { return source; }
  Channel* source = nullptr;
};

class ProbeTargetedSeed : public TargetedEventSeed {
  GLS_CLASS(ProbeTargetedSeed)
  Object* Clone(Object* target) const override { return CloneAs<ProbeTargetedSeed>(target); }
  Event* CreateEvent() override {
    LogicStream::Destroy(EventTemplate);
    EventTemplate = Tolm::New<ActivateEvent>(nullptr);
    return EventTemplate;
  }
};

// A world stand-in and an object that is neither entity nor listener.
class ProbeWorld : public ManagedObject {
  GLS_CLASS(ProbeWorld)
};

}  // namespace EventSeedTestFile
using namespace EventSeedTestFile;  // names above stay visible to the rest of this file

GLS_REGISTER_CLASS(ProbeSeed, SenderOverrideBroadcastingEventSeed)
GLS_REGISTER_CLASS(ProbeTargetedSeed, TargetedEventSeed)
GLS_REGISTER_CLASS(ProbeWorld, ManagedObject)

namespace EventSeedTestFile {

ActivationEventListener* g_activationOwner = nullptr;

uint32_t IdOf(ManagedObject* object) { return ObjectFactory::GetOrCreateObjectID(static_cast<Object*>(object)); }

// Records every ActivateEvent it receives: its action, sender and target.
class Probe : public EventListener {
 public:
  struct Seen {
    uint32_t action;
    HandleObject* sender;
    HandleObject* target;
    HandleObject* entity;
  };
  Probe() : m_functor(this, &Probe::On) { AddHandler(&m_functor); }
  ~Probe() override { RemoveHandler(&m_functor); }
  std::vector<Seen> seen;

 private:
  void On(ActivateEvent* e) { seen.push_back({e->Action, e->Sender.Get(), e->Target.Get(), e->ActivateEntity.Get()}); }
  MemberEventFunctor<ActivateEvent::kClassId, Probe, ActivateEvent> m_functor;
};

class EventSeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (ClassDescriptor* d :
         {&ManagedObject::s_descriptor, &BaseEntity::s_descriptor, &Entity::s_descriptor,
          &EntityDescriptor::s_descriptor, &Event::s_descriptor, &EntityEvent::s_descriptor,
          &ActivateEvent::s_descriptor, &ContextChangeEvent::s_descriptor, &EventListener::s_descriptor,
          &EventSeed::s_descriptor, &SenderOverrideBroadcastingEventSeed::s_descriptor,
          &TargetedEventSeed::s_descriptor, &ActivateEventSeed::s_descriptor, &ProbeSeed::s_descriptor,
          &ProbeTargetedSeed::s_descriptor, &ProbeWorld::s_descriptor, &ResourceChangedEvent::s_descriptor,
          &EventDescLinkData::s_descriptor, &EventSeedLinkData::s_descriptor, &EventDesc::s_descriptor,
          &ActivationEventListener::s_descriptor})
      classes.RegisterClass(d);
    ASSERT_TRUE(PresentationEvent::Register(classes));
    listener.Subscribe(&channel);
    seed.source = &channel;
    seed.CreateEvent();
    GameClock::SetTicks(30000);
  }
  void TearDown() override {
    queue.Clear();
    HandleManager::Instance().ProcessDestructionQueue();
  }

  ClassManager classes;
  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  EventQueue queue;
  Channel channel;
  Probe listener;
  ProbeSeed seed;
  StreamTest::ItemSource items;
};

// ---- serialization helpers: one owned object or record through a real serializer ----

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

TEST_F(EventSeedTest, BroadcastingSeedChoosesItsTargetByMode) {
  Entity self, activator, target;
  ProbeWorld world, plain;
  struct Case {
    const char* what;
    uint32_t mode;
    ManagedObject* sender;
    ManagedObject* activator;
    std::function<void()> arrange;
    HandleObject* expectedTarget;  // null: nothing is sent
  };
  const Case cases[] = {
      {"self", ProbeSeed::SendToSelf, &self, nullptr, [] {}, &self},
      {"self that is no entity", ProbeSeed::SendToSelf, &plain, nullptr, [] {}, nullptr},
      {"target", ProbeSeed::SendToTarget, &self, nullptr, [&] { seed.TargetEntity.FromObject(&target); }, &target},
      {"activator", ProbeSeed::SendToActivator, &self, &activator, [] {}, &activator},
      {"activator that is no entity", ProbeSeed::SendToActivator, &self, &plain, [] {}, nullptr},
      {"no activator", ProbeSeed::SendToActivator, &self, nullptr, [] {}, nullptr},
      {"selection set", ProbeSeed::SendToSelectionSet, &self, nullptr,
       [&] { seed.TargetEntityList.FromObject(&plain); }, &plain},
      {"empty selection set", ProbeSeed::SendToSelectionSet, &self, nullptr, [&] { seed.TargetEntityList.Reset(); },
       nullptr},
      {"world", ProbeSeed::SendToWorld, &self, nullptr, [] {}, &world},
      {"descriptor without a resolver", ProbeSeed::SendToEntityDescriptor, &self, nullptr, [] {}, nullptr},
      {"all: no seed has an event for it", ProbeSeed::SendToAll, &self, nullptr, [] {}, nullptr},
      {"unknown mode", 9, &self, nullptr, [] {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed.SetTargetType(c.mode);
    c.arrange();
    listener.seen.clear();
    seed.Emit(&world, c.sender, c.activator);
    EXPECT_TRUE(listener.seen.empty());  // always through the queue
    EXPECT_EQ(queue.GetPooledCount(), c.expectedTarget ? 1u : 0u);  // no copy when nothing is sent
    queue.Dispatch();
    if (!c.expectedTarget) {
      EXPECT_TRUE(listener.seen.empty());
      continue;
    }
    ASSERT_EQ(listener.seen.size(), 1u);
    EXPECT_EQ(listener.seen[0].target, c.expectedTarget);
    EXPECT_EQ(listener.seen[0].sender, static_cast<HandleObject*>(c.sender));
    queue.Dispatch();  // the copy's pool is purged
  }
  // The template is never stamped.
  EXPECT_EQ(seed.EventTemplate->Sender.Get(), nullptr);
  EXPECT_EQ(seed.EventTemplate->Target.Get(), nullptr);
}

TEST_F(EventSeedTest, TargetThatIsNotLoadedSendsNothingAndMakesNoCopy) {
  seed.SetTargetType(ProbeSeed::SendToTarget);
  {
    auto* gone = Tolm::New<Entity>(nullptr);
    seed.TargetEntity.FromObject(gone);
    Tolm::Delete(gone);
  }
  Entity self;
  seed.Emit(nullptr, &self, nullptr);
  EXPECT_EQ(queue.GetPooledCount(), 0u);
  EXPECT_EQ(queue.GetCommandCount(), 0u);
  // No template: nothing at all.
  Entity target;
  seed.TargetEntity.FromObject(&target);
  LogicStream::Destroy(seed.EventTemplate);
  seed.EventTemplate = nullptr;
  seed.Emit(nullptr, &self, nullptr);
  EXPECT_EQ(queue.GetPooledCount(), 0u);
  EXPECT_EQ(queue.GetCommandCount(), 0u);
}

// Positive delays take the timed list (rounded to the nearest millisecond); others the queue.
TEST_F(EventSeedTest, DelayPicksTheTimedListOrTheQueue) {
  Entity self;
  seed.SetTargetType(ProbeSeed::SendToSelf);
  struct Case {
    float delay;
    bool timed;
    uint64_t dueAfterTicks;
  };
  const Case cases[] = {{0.5f, true, 500 * 30}, {1.9f, true, 1900 * 30}, {0.0001f, true, 0}, {-1.0f, false, 0},
                        {0.0f, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    seed.Delay = c.delay;
    listener.seen.clear();
    seed.Emit(nullptr, &self, nullptr);
    EXPECT_EQ(queue.GetDelayedCount(), c.timed ? 1u : 0u);
    EXPECT_EQ(queue.GetCommandCount(), c.timed ? 0u : 1u);
    if (c.dueAfterTicks) {
      GameClock::Advance(c.dueAfterTicks - 1);
      queue.Dispatch();
      EXPECT_TRUE(listener.seen.empty());
      GameClock::Advance(1);
    }
    queue.Dispatch();
    EXPECT_EQ(listener.seen.size(), 1u);
  }
}

TEST_F(EventSeedTest, TargetTypeThroughReflectionClearsTheUnusedReferences) {
  const PropertyRecord* record =
      ClassInfo::FindProperty(SenderOverrideBroadcastingEventSeed::GetStaticDescriptor(), StringId("TargetType"));
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->setter, nullptr);
  Entity target;
  ProbeWorld list;
  struct Case {
    uint32_t mode;
    bool keepsEntity, keepsList;
  };
  for (const Case& c : {Case{ProbeSeed::SendToSelectionSet, false, true}, Case{ProbeSeed::SendToTarget, true, false},
                        Case{ProbeSeed::SendToWorld, false, false}}) {
    seed.TargetEntity.FromObject(&target);
    seed.TargetEntityList.FromObject(&list);
    record->setter(static_cast<Object*>(&seed), &c.mode);
    EXPECT_EQ(seed.TargetType, c.mode);
    EXPECT_EQ(seed.TargetEntity.Get() != nullptr, c.keepsEntity) << c.mode;
    EXPECT_EQ(seed.TargetEntityList.Get() != nullptr, c.keepsList) << c.mode;
  }
}

TEST_F(EventSeedTest, SendToWithANullTargetStampsTheSenderAndDeliversNothing) {
  Entity sender;
  Event* copy = seed.SpawnEvent();
  ASSERT_NE(copy, nullptr);
  EventSeed::SendTo(&sender, seed, copy, nullptr);
  EXPECT_EQ(copy->Sender.Get(), static_cast<HandleObject*>(&sender));
  EXPECT_TRUE(listener.seen.empty());
  // A listener target receives at once.
  EventSeed::SendTo(&sender, seed, copy, &listener);
  ASSERT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(listener.seen[0].sender, static_cast<HandleObject*>(&sender));
}

// The descriptor mode sends one queued broadcast per entity the installed resolver names; the
// immediate pattern broadcasts a copy at once.
TEST_F(EventSeedTest, DescriptorModeBroadcastsPerEntityAndImmediateSpawnsDeliverAtOnce) {
  static Entity* named[2];
  Entity a, b, self;
  named[0] = &a;
  named[1] = &b;
  seed.SetTargetType(ProbeSeed::SendToEntityDescriptor);
  seed.TargetDescriptor = Tolm::New<EntityDescriptor>(nullptr);
  SenderOverrideBroadcastingEventSeed::SetDescriptorResolver(
      [](const Object*, ManagedObject*, std::vector<ManagedObject*>& out) { out.assign(named, named + 2); });
  seed.Emit(nullptr, &self, nullptr);
  SenderOverrideBroadcastingEventSeed::SetDescriptorResolver(nullptr);
  EXPECT_TRUE(listener.seen.empty());
  queue.Dispatch();
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(listener.seen[0].target, static_cast<HandleObject*>(&a));
  EXPECT_EQ(listener.seen[1].target, static_cast<HandleObject*>(&b));

  listener.seen.clear();
  seed.SpawnAndBroadcast(&self, nullptr, &channel, true);
  ASSERT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(listener.seen[0].sender, static_cast<HandleObject*>(&self));
  EXPECT_EQ(listener.seen[0].target, nullptr);
}

TEST_F(EventSeedTest, TargetedSeedSendsAtOnceToAPresentTarget) {
  ProbeTargetedSeed targeted;
  targeted.CreateEvent();
  Entity self;
  targeted.Delay = 5.0f;  // not used
  targeted.Emit(nullptr, &self, nullptr);  // no target: nothing, no copy
  EXPECT_EQ(queue.GetPooledCount(), 0u);
  // An entity target receives through the listener its event names (none yet: the entity has
  // no behaviour), so nothing arrives and nothing is queued.
  Entity target;
  targeted.TargetEntity.FromObject(&target);
  targeted.Emit(nullptr, &self, nullptr);
  EXPECT_EQ(queue.GetCommandCount(), 0u);
  EXPECT_EQ(queue.GetDelayedCount(), 0u);
  EXPECT_TRUE(listener.seen.empty());
}

// Cloned together with its target, the copy's reference follows the clone; a reference outside
// the scope stays.
TEST_F(EventSeedTest, CloneFollowsATargetClonedInTheSameScope) {
  struct Holder {
    Entity target;
  };
  Entity outside;
  seed.SetTargetType(ProbeSeed::SendToTarget);
  auto* linked = Tolm::New<EventSeedLinkData>(nullptr);
  linked->LinkIndex = 4;
  seed.LinkData = linked;
  seed.Delay = 2.5f;
  seed.SeedFlag = false;

  Entity* targetCopy = Tolm::New<Entity>(nullptr);
  seed.TargetEntity.FromObject(&outside);
  ProbeSeed* copy = nullptr;
  ASSERT_TRUE(CloneScope::Begin());
  copy = static_cast<ProbeSeed*>(seed.Clone(nullptr));
  CloneScope::End();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->TargetEntity.Get(), static_cast<HandleObject*>(&outside));
  EXPECT_NE(copy->EventTemplate, seed.EventTemplate);
  EXPECT_EQ(copy->EventTemplate->GetClassID(), ActivateEvent::kClassId);
  ASSERT_NE(copy->LinkData, nullptr);
  EXPECT_NE(copy->LinkData, seed.LinkData);
  EXPECT_EQ(copy->LinkData->LinkIndex, 4);
  EXPECT_FLOAT_EQ(copy->Delay, 2.5f);
  EXPECT_FALSE(copy->SeedFlag);
  Tolm::Delete(static_cast<Object*>(copy));

  Entity inScope;
  seed.TargetEntity.FromObject(&inScope);
  ASSERT_TRUE(CloneScope::Begin());
  CloneContext::RecordClone(&inScope, targetCopy);
  copy = static_cast<ProbeSeed*>(seed.Clone(nullptr));
  CloneScope::End();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->TargetEntity.Get(), static_cast<HandleObject*>(targetCopy));
  Tolm::Delete(static_cast<Object*>(copy));
  Tolm::Delete(targetCopy);
}

TEST_F(EventSeedTest, SeedRoundTripsThroughTheSerializer) {
  Entity target;
  ASSERT_NE(IdOf(&target), 0u);
  seed.SetTargetType(ProbeSeed::SendToTarget);
  seed.TargetEntity.FromObject(&target);
  seed.Delay = 1.25f;
  seed.SeedFlag = false;
  seed.LinkData = Tolm::New<EventSeedLinkData>(nullptr);
  seed.LinkData->Weight = 0.5f;
  static_cast<ActivateEvent*>(seed.EventTemplate)->Action = ActivateEvent::TurnOff;
  ProbeSeed* source = &seed;
  const StreamTest::Bytes bytes = WriteOwned(source);

  ProbeSeed* read = nullptr;
  ASSERT_TRUE(ReadOwned(items, bytes, read));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->TargetType, uint32_t{ProbeSeed::SendToTarget});
  EXPECT_EQ(read->TargetEntity.Get(), static_cast<HandleObject*>(&target));
  EXPECT_FLOAT_EQ(read->Delay, 1.25f);
  EXPECT_FALSE(read->SeedFlag);
  ASSERT_NE(read->LinkData, nullptr);
  EXPECT_FLOAT_EQ(read->LinkData->Weight, 0.5f);
  EXPECT_EQ(read->LinkData->LinkIndex, -1);
  ASSERT_NE(read->EventTemplate, nullptr);
  EXPECT_EQ(static_cast<ActivateEvent*>(read->EventTemplate)->Action, uint32_t{ActivateEvent::TurnOff});

  // Every shorter stream fails and leaves the slot as it was.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    StreamTest::Bytes shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    ProbeSeed* keep = read;
    EXPECT_FALSE(ReadOwned(items, shorter, keep)) << cut;
    EXPECT_EQ(keep, read);
  }
  LogicStream::Destroy(read);
}

// Damaged seed streams (with a descriptor and link data) are refused or read whole.
TEST_F(EventSeedTest, DamagedSeedStreamsAreSafe) {
  seed.TargetDescriptor = Tolm::New<EntityDescriptor>(nullptr);
  seed.LinkData = Tolm::New<EventSeedLinkData>(nullptr);
  seed.SetTargetType(ProbeSeed::SendToEntityDescriptor);
  ProbeSeed* source = &seed;
  const StreamTest::Bytes bytes = WriteOwned(source);
  ProbeSeed* whole = nullptr;
  ASSERT_TRUE(ReadOwned(items, bytes, whole));
  ASSERT_NE(whole, nullptr);
  EXPECT_NE(dynamic_cast<EntityDescriptor*>(whole->TargetDescriptor), nullptr);
  LogicStream::Destroy(whole);
  std::mt19937 random(10201);
  for (int round = 0; round < 400; ++round) {
    StreamTest::Bytes damaged = bytes;
    for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i)
      damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
    ProbeSeed* read = nullptr;
    if (ReadOwned(items, damaged, read) && read) {
      EXPECT_NE(read->GetClassInfo(), nullptr);
      if (read->EventTemplate) {
        EXPECT_NE(read->EventTemplate->GetClassInfo(), nullptr);
      }
    }
    LogicStream::Destroy(read);
  }
}

TEST_F(EventSeedTest, SeedFromARecordTakesItsTemplateModeAndTarget) {
  Entity target;
  const uint32_t id = IdOf(&target);
  ProbeWorld notEntity;
  const uint32_t otherId = IdOf(&notEntity);
  ActivateEvent tmpl;
  tmpl.Action = ActivateEvent::TurnOn;
  EventSeedLinkData link;
  link.LinkFlag = true;
  struct Case {
    uint8_t mode;
    uint32_t id;
    uint32_t wantType;
    HandleObject* wantTarget;
  };
  const Case cases[] = {{1, id, ProbeSeed::SendToTarget, &target},
                        {5, id, ProbeSeed::SendToActivator, nullptr},
                        {3, id, ProbeSeed::SendToSelf, nullptr},
                        {1, otherId, ProbeSeed::SendToTarget, nullptr},
                        {1, 0xDEAD, ProbeSeed::SendToTarget, nullptr}};
  for (const Case& c : cases) {
    ProbeSeed fresh;
    EventRecord record;
    record.event = &tmpl;
    record.linkData = &link;
    record.targetId = c.id;
    record.delay = 3.0f;
    record.flags = static_cast<uint8_t>(c.mode << EventRecord::kModeShift);  // bit 1 clear
    fresh.InitializeFromRecord(record);
    EXPECT_EQ(fresh.TargetType, c.wantType) << int(c.mode);
    EXPECT_EQ(fresh.TargetEntity.Get(), c.wantTarget) << int(c.mode);
    EXPECT_FALSE(fresh.SeedFlag);
    EXPECT_FLOAT_EQ(fresh.Delay, 3.0f);
    ASSERT_NE(fresh.EventTemplate, nullptr);
    EXPECT_NE(fresh.EventTemplate, &tmpl);
    EXPECT_EQ(static_cast<ActivateEvent*>(fresh.EventTemplate)->Action, uint32_t{ActivateEvent::TurnOn});
    ASSERT_NE(fresh.LinkData, nullptr);
    EXPECT_TRUE(fresh.LinkData->LinkFlag);
  }
}

// ---- event descriptions ----

TEST_F(EventSeedTest, DescriptionRoundTripsThroughTheSerializerAndItsClassHooks) {
  EventDesc desc;
  auto* tmpl = Tolm::New<ActivateEvent>(nullptr);
  tmpl->Action = ActivateEvent::TurnOn;
  desc.SetEvent(tmpl);
  desc.linkData = Tolm::New<EventDescLinkData>(nullptr);
  desc.linkData->LinkID = 12;
  desc.linkData->Flag = 1;
  desc.SetMode(EventDesc::CommunicationMode_ToleranceChannel);
  desc.SetImmediate(false);
  desc.target = 77;
  desc.delay = 2.7f;
  const ClassDescriptor* d = EventDesc::GetStaticDescriptor();
  const StreamTest::Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    d->structureSerialize(s, &desc);
  });

  auto* read = static_cast<EventDesc*>(d->create(0, nullptr));
  ASSERT_NE(read, nullptr);
  {
    StreamTest::Reader reader(items, bytes);
    Serializer s(&reader.stream);
    ASSERT_TRUE(EventDesc::Serialize(s, *read));
  }
  auto check = [&](const EventDesc& r, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_NE(r.event, nullptr);
    EXPECT_NE(r.event, desc.event);
    EXPECT_EQ(static_cast<ActivateEvent*>(r.event)->Action, uint32_t{ActivateEvent::TurnOn});
    ASSERT_NE(r.linkData, nullptr);
    EXPECT_EQ(r.linkData->LinkID, 12);
    EXPECT_EQ(r.linkData->Flag, 1);
    EXPECT_EQ(r.GetMode(), EventDesc::CommunicationMode_ToleranceChannel);
    EXPECT_FALSE(r.IsImmediate());
    EXPECT_EQ(r.flags & EventDesc::kSeedFlag, EventDesc::kSeedFlag);
    EXPECT_EQ(r.target, 77u);
    EXPECT_FLOAT_EQ(r.delay, 2.7f);
  };
  check(*read, "read");
  // The copy hook clones into a new record, and into one that already holds a template.
  auto* cloned = static_cast<EventDesc*>(d->copy(read, nullptr));
  ASSERT_NE(cloned, nullptr);
  check(*cloned, "cloned");
  EXPECT_NE(cloned->event, read->event);
  EXPECT_EQ(d->copy(&desc, cloned), cloned);
  check(*cloned, "cloned over");
  for (EventDesc* r : {read, cloned}) {
    d->finalize(r);
    d->destroy(r);
    Tolm::MemFree(r);
  }
}

TEST_F(EventSeedTest, DescriptionWithoutTemplateClonesAndReadsAsOne) {
  EventDesc empty;
  EventDesc* copy = EventDesc::Clone(empty, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->event, nullptr);
  EXPECT_EQ(copy->linkData, nullptr);
  // A stored null template replaces the one a description held.
  copy->SetEvent(Tolm::New<Event>(nullptr));
  const StreamTest::Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    EXPECT_TRUE(EventDesc::Serialize(s, empty));
  });
  StreamTest::Reader reader(items, bytes);
  Serializer s(&reader.stream);
  EXPECT_TRUE(EventDesc::Serialize(s, *copy));
  EXPECT_EQ(copy->event, nullptr);
  Tolm::Delete(copy);
}

// Bad bytes get a clear refusal and lose nothing: the description keeps a whole template.
TEST_F(EventSeedTest, DamagedDescriptionStreamsNeverCorruptTheRecord) {
  EventDesc desc;
  auto* tmpl = Tolm::New<ContextChangeEvent>(nullptr);
  tmpl->NewContext = ContextID_Ground;
  desc.SetEvent(tmpl);
  desc.linkData = Tolm::New<EventDescLinkData>(nullptr);
  const StreamTest::Bytes bytes = StreamTest::WriteBlocks([&](BinaryStream& stream) {
    Serializer s(&stream);
    EXPECT_TRUE(EventDesc::Serialize(s, desc));
  });
  std::mt19937 random(20261217);
  for (int round = 0; round < 400; ++round) {
    StreamTest::Bytes damaged = bytes;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
    if (random() % 4 == 0) damaged.resize(random() % damaged.size());
    EventDesc target;
    StreamTest::Reader reader(items, damaged);
    Serializer s(&reader.stream);
    (void)EventDesc::Serialize(s, target);
    if (target.event) {
      EXPECT_NE(target.event->GetClassInfo(), nullptr);
    }
    if (auto* e = dynamic_cast<ContextChangeEvent*>(target.event)) {
      EXPECT_LE(e->NewContext, uint32_t{ContextID_MAX_SIZE});
    }
    EXPECT_LE(static_cast<uint32_t>(target.GetMode()), 5u);
  }
}

TEST_F(EventSeedTest, DescriptionMakesTheSeedOfItsTemplateClass) {
  EventDesc desc;
  EXPECT_EQ(desc.CreateSeed(), nullptr);  // no template
  desc.SetEvent(Tolm::New<ContextChangeEvent>(nullptr));
  EXPECT_EQ(desc.CreateSeed(), nullptr);  // a class without a seed
  auto* tmpl = Tolm::New<ActivateEvent>(nullptr);
  tmpl->Action = ActivateEvent::TurnOff;
  desc.SetEvent(tmpl);
  desc.delay = 1.5f;
  desc.SetMode(EventDesc::CommunicationMode_CodeSpecific);
  desc.linkData = Tolm::New<EventDescLinkData>(nullptr);
  desc.linkData->LinkID = 3;
  EventSeed* made = desc.CreateSeed();
  auto* seedMade = dynamic_cast<ActivateEventSeed*>(made);
  ASSERT_NE(seedMade, nullptr);
  EXPECT_FLOAT_EQ(seedMade->Delay, 1.5f);
  EXPECT_TRUE(seedMade->SeedFlag);
  EXPECT_EQ(seedMade->TargetType, uint32_t{ActivateEventSeed::SendToActivator});
  ASSERT_NE(seedMade->LinkData, nullptr);
  EXPECT_EQ(seedMade->LinkData->LinkIndex, 3);
  ASSERT_NE(seedMade->EventTemplate, nullptr);
  EXPECT_NE(seedMade->EventTemplate, desc.event);
  EXPECT_EQ(static_cast<ActivateEvent*>(seedMade->EventTemplate)->Action, uint32_t{ActivateEvent::TurnOff});
  LogicStream::Destroy(made);
}

// ---- engine events ----

TEST_F(EventSeedTest, ActivationListQueuesOneEventPerPresentEntityInOrder) {
  ActivationEventListener activation;
  ActivateEvent::SetChannelLookup([](ManagedObject* world) -> Channel* {
    return world && g_activationOwner ? &g_activationOwner->GetChannel() : nullptr;
  });
  g_activationOwner = &activation;
  static std::vector<std::pair<HandleObject*, uint32_t>> activated;
  activated.clear();
  ActivationEventListener::SetActivation([](ManagedObject* entity, uint32_t action) {
    activated.emplace_back(entity, action);
  });
  Probe second;
  second.Subscribe(&activation.GetChannel());

  Entity first, last;
  Handle handles[3];
  handles[0].FromObject(&first);
  {
    auto* gone = Tolm::New<Entity>(nullptr);
    handles[1].FromObject(gone);
    Tolm::Delete(gone);
  }
  handles[2].FromObject(&last);
  ProbeWorld world;
  ActivateEvent::PostActivationList(&world, ActivateEvent::TurnOff, handles, 3);
  ActivateEvent::PostActivationList(nullptr, ActivateEvent::TurnOff, handles, 3);  // no world: nothing
  EXPECT_EQ(queue.GetCommandCount(), 2u);
  EXPECT_TRUE(activated.empty());
  queue.Dispatch();
  ASSERT_EQ(activated.size(), 2u);
  EXPECT_EQ(activated[0].first, static_cast<HandleObject*>(&first));
  EXPECT_EQ(activated[1].first, static_cast<HandleObject*>(&last));
  EXPECT_EQ(activated[1].second, uint32_t{ActivateEvent::TurnOff});
  ASSERT_EQ(second.seen.size(), 2u);
  EXPECT_EQ(second.seen[0].entity, static_cast<HandleObject*>(&first));

  ActivateEvent fresh;
  EXPECT_EQ(fresh.Action, uint32_t{ActivateEvent::Switch});
  EXPECT_EQ(fresh.ActivateEntity.Get(), nullptr);
  ActivateEvent::SetChannelLookup(nullptr);
  ActivationEventListener::SetActivation(nullptr);
  g_activationOwner = nullptr;
}

TEST_F(EventSeedTest, ActorEventsReadOldBlocksAndRefuseValuesOutOfRange) {
  Entity actor, subject;
  IdOf(&actor);
  IdOf(&subject);
  // An older block: the entity handle but no actor fields.
  EntityEvent old;
  old.EntityHandle.FromObject(&subject);
  EntityEvent* oldSlot = &old;
  StreamTest::Bytes bytes = WriteOwned(oldSlot);
  // Rewrite the stored class id to ContextChangeEvent's (the first four bytes).
  const uint32_t id = ContextChangeEvent::kClassId;
  std::memcpy(bytes.data(), &id, 4);
  Event* read = nullptr;
  ASSERT_TRUE(ReadOwned(items, bytes, read));
  auto* change = dynamic_cast<ContextChangeEvent*>(read);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->Actor.Get(), nullptr);
  EXPECT_EQ(change->EntityHandle.Get(), static_cast<HandleObject*>(&subject));

  // A whole one round-trips; one whose NewContext is past the enum is refused.
  change->Actor.FromObject(&actor);
  change->ContextTrack = AITrack_Vocalization;
  change->NewContext = ContextID_NarrowObject;
  change->PrevContext = ContextID_Ground;
  bytes = WriteOwned(change);
  Event* again = nullptr;
  ASSERT_TRUE(ReadOwned(items, bytes, again));
  auto* back = dynamic_cast<ContextChangeEvent*>(again);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Actor.Get(), static_cast<HandleObject*>(&actor));
  EXPECT_EQ(back->NewContext, uint32_t{ContextID_NarrowObject});
  EXPECT_EQ(back->PrevContext, uint32_t{ContextID_Ground});
  change->NewContext = 40;
  bytes = WriteOwned(change);
  Event* refused = nullptr;
  EXPECT_FALSE(ReadOwned(items, bytes, refused));
  EXPECT_EQ(refused, nullptr);
  LogicStream::Destroy(read);
  LogicStream::Destroy(again);
}

TEST_F(EventSeedTest, PresentationEventDuplicatesItsFieldsAndLoadsUnderItsAlias) {
  Entity actor, subject;
  PresentationEvent e;
  e.NewState = PresentationEvent::ActorStateID_Ladder;
  e.Actor.FromObject(&actor);
  e.Direction = PresentationEvent::Exit;
  e.EntityHandle.FromObject(&subject);
  Event* dup = e.Duplicate();
  auto* copy = dynamic_cast<PresentationEvent*>(dup);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->NewState, uint32_t{PresentationEvent::ActorStateID_Ladder});
  EXPECT_EQ(copy->Actor.Get(), static_cast<HandleObject*>(&actor));
  EXPECT_EQ(copy->Direction, uint32_t{PresentationEvent::Exit});
  EXPECT_EQ(copy->EntityHandle.Get(), static_cast<HandleObject*>(&subject));
  e.NewState = PresentationEvent::ActorStateID_Crouch;
  EXPECT_EQ(copy->NewState, uint32_t{PresentationEvent::ActorStateID_Ladder});  // independent
  LogicStream::Destroy(dup);
  EXPECT_EQ(classes.FindClassAlias(PresentationEvent::kAliasId), PresentationEvent::GetStaticDescriptor());

  // The actor is a weak reference: a queued copy whose actor has gone reads no actor.
  auto* leaving = Tolm::New<Entity>(nullptr);
  e.Actor.FromObject(leaving);
  Event* kept = e.Duplicate();
  Tolm::Delete(leaving);
  EXPECT_EQ(static_cast<PresentationEvent*>(kept)->Actor.Get(), nullptr);
  LogicStream::Destroy(kept);
}

TEST_F(EventSeedTest, ResourceNotificationCopiesItsResourceThroughTheCloneScope) {
  ProbeWorld resource, resourceCopy;
  IdOf(&resource);
  ResourceChangedEvent note;
  note.Resource.FromObject(&resource);
  ASSERT_TRUE(CloneScope::Begin());
  CloneContext::RecordClone(&resource, &resourceCopy);
  Object* cloned = note.Clone(nullptr);
  CloneScope::End();
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(static_cast<ResourceChangedEvent*>(cloned)->Resource.Get(), static_cast<HandleObject*>(&resourceCopy));
  LogicStream::Destroy(cloned);
  ResourceChangedEvent* slot = &note;
  const StreamTest::Bytes bytes = WriteOwned(slot);
  ResourceChangedEvent* read = nullptr;
  ASSERT_TRUE(ReadOwned(items, bytes, read));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Resource.Get(), static_cast<HandleObject*>(&resource));
  LogicStream::Destroy(read);
}

}  // namespace EventSeedTestFile
