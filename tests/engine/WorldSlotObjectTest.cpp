#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/logic/events/EngineEvents.h"
#include "engine/logic/EventQueue.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/world/World.h"
#include "engine/world/WorldRoot.h"
#include "engine/world/WorldSlotObject.h"
#include "runtime/tolm/memory/Memory.h"

namespace WorldSlotObjectTestFile {

// Slots only store and compare entity pointers, so distinct addresses stand in for entities.
struct Tokens {
  int storage[2][WorldSlotObject::kSlotCount] = {};
  Entity* Of(int world, int slot) { return reinterpret_cast<Entity*>(&storage[world][slot]); }
};

TEST(WorldSlotObject, PrimaryEntryIsTheFirstFilledSlotAndRemovalEmptiesEverySlotOfTheEntity) {
  Tokens t;
  WorldSlotObject slots;
  EXPECT_EQ(slots.GetPrimaryEntry(), nullptr);

  ASSERT_TRUE(slots.SetSlot(7, t.Of(0, 7)));
  EXPECT_EQ(slots.GetPrimaryEntry(), t.Of(0, 7)) << "the last slot counts";
  ASSERT_TRUE(slots.SetSlot(5, t.Of(0, 0)));
  ASSERT_TRUE(slots.SetSlot(2, t.Of(0, 0)));
  ASSERT_TRUE(slots.SetSlot(3, t.Of(0, 3)));
  EXPECT_EQ(slots.GetPrimaryEntry(), t.Of(0, 0)) << "slot order, not the order of filling";

  // The entity in two slots leaves: both slots empty, the next filled slot becomes primary.
  slots.OnEntityRemoved(t.Of(0, 0));
  EXPECT_EQ(slots.GetSlot(2), nullptr);
  EXPECT_EQ(slots.GetSlot(5), nullptr);
  EXPECT_EQ(slots.GetPrimaryEntry(), t.Of(0, 3));
  // An entity in no slot, and null, change nothing.
  slots.OnEntityRemoved(t.Of(1, 0));
  slots.OnEntityRemoved(nullptr);
  EXPECT_EQ(slots.GetSlot(3), t.Of(0, 3));
  EXPECT_EQ(slots.GetSlot(7), t.Of(0, 7));

  // Past the table: refused, nothing overwritten.
  EXPECT_FALSE(slots.SetSlot(WorldSlotObject::kSlotCount, t.Of(1, 1)));
  EXPECT_EQ(slots.GetSlot(WorldSlotObject::kSlotCount), nullptr);
  EXPECT_EQ(slots.GetPrimaryEntry(), t.Of(0, 3));

  slots.Clear();
  EXPECT_EQ(slots.GetPrimaryEntry(), nullptr);
}

TEST(WorldSlotObject, PrimaryWorldPrefersCurrentThenStackTopThenFirstListed) {
  // Never dereferenced: distinct addresses stand in for worlds.
  alignas(World) unsigned char bytes[3][alignof(World)] = {};
  World* current = reinterpret_cast<World*>(bytes[0]);
  World* top = reinterpret_cast<World*>(bytes[1]);
  World* first = reinterpret_cast<World*>(bytes[2]);
  struct Case {
    World* current;
    World* top;
    World* first;
    World* expected;
  };
  const Case cases[] = {
      {current, top, first, current}, {current, nullptr, first, current}, {current, top, nullptr, current},
      {nullptr, top, first, top},     {nullptr, top, nullptr, top},       {nullptr, nullptr, first, first},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WorldRoot::PickPrimaryWorld(c.current, c.top, c.first), c.expected)
        << "current " << (c.current != nullptr) << ", top " << (c.top != nullptr) << ", first " << (c.first != nullptr);
}

// A world root with two listed worlds, A then B.
class PrimarySlotFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (ClassDescriptor* d : {&Event::s_descriptor, &EngineContextEvent::s_descriptor, &EngineEvent::s_descriptor,
                               &EngineLoadWorldEvent::s_descriptor})
      classes.RegisterClass(d);
  }
  void TearDown() override { DropRoot(); }
  void DropRoot() {
    worlds.clear();
    root.reset();
    HandleManager::Instance().ProcessDestructionQueue();
  }
  void MakeRootWithTwoWorlds() {
    root = std::make_unique<WorldRoot>();
    for (int i = 0; i < 2; ++i) {
      SharedPtr handle;
      handle.FromObject(Tolm::New<World>(nullptr));
      ASSERT_TRUE(WorldRoot::AddWorld(handle));
      worlds.push_back(handle);
    }
    Frame();
    ASSERT_EQ(WorldRoot::GetWorldCount(), 2u);
  }
  void Frame() {
    WorldRoot::Publish();
    WorldRoot::Update(++frame);
    queue.Dispatch();
  }
  WorldSlotObject* SlotsOf(int world) {
    auto* object = static_cast<World*>(static_cast<ManagedObject*>(worlds[world].Get()));
    return object->GetSlotObject();
  }

  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  ClassManager classes;
  ObjectManager objects;
  EventQueue queue;
  EngineSignals signals;
  EngineCommandQueue commands;
  std::unique_ptr<WorldRoot> root;
  std::vector<SharedPtr> worlds;
  uint32_t frame = 10;
};

TEST_F(PrimarySlotFixture, WithoutARootOrAWorldThereIsNone) {
  EXPECT_EQ(WorldRoot::GetPrimarySlotObject(), nullptr);
  root = std::make_unique<WorldRoot>();
  EXPECT_EQ(WorldRoot::GetPrimarySlotObject(), nullptr);
}

TEST_F(PrimarySlotFixture, LooksOnlyInThePrimaryWorldAndTakesItsFirstFilledSlot) {
  struct Fill {
    int world, slot;
  };
  struct Case {
    const char* name;
    int gameWorld;  // -1: none set
    std::vector<Fill> fills;
    Fill expected;  // world -1: null
  };
  const Case cases[] = {
      {"no filled slot", -1, {}, {-1, 0}},
      {"no game world: the first listed world", -1, {{1, 0}, {0, 4}}, {0, 4}},
      {"the game world before the first listed", 1, {{0, 0}, {1, 6}}, {1, 6}},
      {"an empty game world does not fall back to another world", 1, {{0, 0}}, {-1, 0}},
      {"the first filled slot in slot order", 0, {{0, 7}, {0, 2}, {0, 5}}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tokens t;
    MakeRootWithTwoWorlds();
    if (c.gameWorld >= 0) {
      ASSERT_TRUE(WorldRoot::SetGameWorld(worlds[c.gameWorld]));
      Frame();
    }
    for (const Fill& f : c.fills) ASSERT_TRUE(SlotsOf(f.world)->SetSlot(f.slot, t.Of(f.world, f.slot)));
    EXPECT_EQ(WorldRoot::GetPrimarySlotObject(), c.expected.world < 0 ? nullptr : t.Of(c.expected.world, c.expected.slot));
    DropRoot();
  }
}

// Readers ask for the local player while the world step keeps replacing the game world and the
// handle manager destroys the released ones: every answer is a player of some world, or none,
// and the sanitizers see no race on the root's state and no freed world read.
class ThreadedPrimarySlotTest : public PrimarySlotFixture {};

TEST_F(ThreadedPrimarySlotTest, ReadersRunWhileGameWorldsComeAndGo) {
  constexpr int kWorlds = 60;
  root = std::make_unique<WorldRoot>();
  Tokens t;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> found{0};
  std::atomic<int> started{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      ThreadContext::Scope scope(ThreadContext::kFullAccess);
      started.fetch_add(1);
      while (!stop.load()) {
        Entity* player = WorldRoot::GetPrimarySlotObject();
        if (!player) continue;
        EXPECT_TRUE(player == t.Of(0, 1) || player == t.Of(1, 1));
        found.fetch_add(1, std::memory_order_relaxed);
      }
    });
  while (started.load() < 2) std::this_thread::yield();
  SharedPtr previous;
  for (int i = 0; i < kWorlds; ++i) {
    SharedPtr next;
    next.FromObject(Tolm::New<World>(nullptr));
    static_cast<World*>(static_cast<ManagedObject*>(next.Get()))->GetSlotObject()->SetSlot(1, t.Of(i % 2, 1));
    ASSERT_TRUE(WorldRoot::SetGameWorld(next));
    if (i > 0) {
      ASSERT_TRUE(WorldRoot::RemoveWorld(previous));
    }
    previous = next;
    for (int f = 0; f < 6; ++f) {  // past the release countdown of the removed world
      Frame();
      HandleManager::Instance().ProcessDestructionQueue();
    }
  }
  // The last world stays the game world, so the readers find its player.
  while (found.load() == 0) std::this_thread::yield();
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  previous.Reset();
}

}  // namespace WorldSlotObjectTestFile
