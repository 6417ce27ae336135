#include "engine/core/FrameEventList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// File-local names stay unique when this file is compiled in a batch with others.
namespace FrameEventListTestFile {

// Destructions by serial number, to prove each event goes exactly once.
struct DestroyLog {
  std::mutex lock;
  std::vector<uint32_t> serials;
  void Add(uint32_t serial) {
    std::lock_guard<std::mutex> guard(lock);
    serials.push_back(serial);
  }
  bool AllOnce() {
    std::vector<uint32_t> sorted = serials;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  }
};

std::atomic<uint32_t> g_nextSerial{1};
DestroyLog* g_log = nullptr;

class TestEvent : public Object {
 public:
  TestEvent() : serial(g_nextSerial.fetch_add(1)) {}
  TestEvent(const TestEvent& other) : Object(), serial(g_nextSerial.fetch_add(1)), payload(other.payload) {}
  ~TestEvent() override {
    if (g_log) g_log->Add(serial);
  }
  virtual TestEvent* Duplicate() const { return Tolm::New<TestEvent>(nullptr, *this); }

  uint32_t serial;
  uint32_t payload = 0;
  char padding[80] = {};
};

class BarrenEvent : public TestEvent {
 public:
  TestEvent* Duplicate() const override { return nullptr; }
};

// On destruction: spawns a heap copy, builds a frame event and asks for a nested flush.
class ChainEvent : public TestEvent {
 public:
  explicit ChainEvent(FrameEventLists* lists, int depth) : lists(lists), depth(depth) {}
  ~ChainEvent() override {
    if (depth > 0) {
      TestEvent seed;
      seed.payload = 99;
      lists->SpawnEvent(&seed);
      lists->NewFrameEvent<ChainEvent>(lists, depth - 1);
      lists->FlushFrameEvents();
    }
  }
  FrameEventLists* lists;
  int depth;
};

class FrameEventListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log;
    ASSERT_TRUE(lists.StartUp());
    initialBlock = lists.GetFrameArena()->BlockStart();
  }
  void TearDown() override {
    lists.Shutdown();
    g_log = nullptr;
  }

  void ExpectRewound() {
    const LinearAllocator* arena = lists.GetFrameArena();
    EXPECT_EQ(lists.GetSpawnedCount(), 0u);
    EXPECT_EQ(lists.GetFrameEventCount(), 0u);
    EXPECT_FALSE(arena->HasGrown());
    EXPECT_EQ(arena->BlockStart(), initialBlock);
    EXPECT_EQ(arena->Cursor(), initialBlock);
    EXPECT_EQ(arena->FirstAllocation(), nullptr);
    EXPECT_EQ(arena->BlockEnd() - arena->BlockStart(), FrameEventLists::kFrameArenaBlockSize);
  }

  DestroyLog log;
  FrameEventLists lists;
  const char* initialBlock = nullptr;
};

TEST_F(FrameEventListTest, StartUpGivesTheInitialBlockAndEmptyFlushKeepsIt) {
  ASSERT_NE(initialBlock, nullptr);
  EXPECT_EQ(lists.GetFrameArena()->InitialMinimum(), 32768u);
  EXPECT_EQ(lists.GetFrameArena()->GrowthMinimum(), 4096u);
  lists.FlushFrameEvents();
  ExpectRewound();
  EXPECT_TRUE(log.serials.empty());
}

TEST_F(FrameEventListTest, SpawnedCopiesAreDistinctAndDestroyedOnce) {
  TestEvent seed;
  seed.payload = 7;
  TestEvent* first = lists.SpawnEvent(&seed);
  TestEvent* second = lists.SpawnEvent(&seed);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->payload, 7u);
  EXPECT_EQ(lists.GetSpawnedCount(), 2u);
  const uint32_t serials[] = {first->serial, second->serial};
  lists.FlushFrameEvents();
  ASSERT_EQ(log.serials.size(), 2u);
  EXPECT_EQ(log.serials[0], serials[0]);
  EXPECT_EQ(log.serials[1], serials[1]);
  ExpectRewound();
}

TEST_F(FrameEventListTest, NullTemplatesAndBarrenDuplicatesAddNothing) {
  EXPECT_EQ(lists.SpawnEvent(static_cast<const TestEvent*>(nullptr)), nullptr);
  BarrenEvent barren;
  EXPECT_EQ(lists.SpawnEvent(static_cast<const TestEvent*>(&barren)), nullptr);
  EXPECT_EQ(lists.GetSpawnedCount(), 0u);
  lists.FlushFrameEvents();
  EXPECT_TRUE(log.serials.empty());
}

TEST_F(FrameEventListTest, ArenaThatGrewReturnsToItsInitialBlock) {
  constexpr int kEvents = 800;  // about 77 KB of events: the arena grows past its first block
  for (int i = 0; i < kEvents; ++i) ASSERT_NE(lists.NewFrameEvent<TestEvent>(), nullptr);
  TestEvent seed;
  lists.SpawnEvent(&seed);
  EXPECT_TRUE(lists.GetFrameArena()->HasGrown());
  lists.FlushFrameEvents();
  EXPECT_EQ(log.serials.size(), static_cast<size_t>(kEvents + 1));
  EXPECT_TRUE(log.AllOnce());
  ExpectRewound();
  // The next frame starts at the beginning of the initial block.
  TestEvent* next = lists.NewFrameEvent<TestEvent>();
  EXPECT_EQ(reinterpret_cast<const char*>(next), initialBlock);
  lists.FlushFrameEvents();
}

TEST_F(FrameEventListTest, DestructorsMaySpawnBuildAndFlushDuringAFlush) {
  lists.NewFrameEvent<ChainEvent>(&lists, 3);
  TestEvent seed;
  lists.SpawnEvent(&seed);
  lists.FlushFrameEvents();
  // 1 spawned + the chain of 4 frame events + 3 copies spawned by them (+ their 3 local seeds).
  EXPECT_EQ(log.serials.size(), 11u);
  EXPECT_TRUE(log.AllOnce());
  ExpectRewound();
}

TEST_F(FrameEventListTest, InitTwinKeepsSizesAndAnExistingBlock) {
  EXPECT_TRUE(lists.InitFrameArena(1024));
  EXPECT_EQ(lists.GetFrameArena()->BlockStart(), initialBlock);
  EXPECT_EQ(lists.GetFrameArena()->InitialMinimum(), 32768u);
  FrameEventLists fresh;
  EXPECT_FALSE(fresh.InitFrameArena());
  EXPECT_EQ(fresh.NewFrameEvent<TestEvent>(), nullptr);
}

TEST(ThreadedFrameEventListTest, ConcurrentSpawnsAndFlushesDestroyEveryEventOnce) {
  DestroyLog log;
  g_log = &log;
  FrameEventLists lists;
  ASSERT_TRUE(lists.StartUp());
  constexpr int kThreads = 3, kPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&lists] {
      TestEvent seed;
      for (int i = 0; i < kPerThread; ++i) {
        lists.SpawnEvent(&seed);
        lists.NewFrameEvent<TestEvent>();
        if (i % 50 == 0) lists.FlushFrameEvents();
      }
    });
  for (std::thread& t : threads) t.join();
  lists.FlushFrameEvents();
  // Every spawned and every frame event, plus each thread's seed.
  EXPECT_EQ(log.serials.size(), static_cast<size_t>(kThreads * (2 * kPerThread + 1)));
  EXPECT_TRUE(log.AllOnce());
  lists.Shutdown();
  g_log = nullptr;
}

}  // namespace FrameEventListTestFile
