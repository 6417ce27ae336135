#include "system/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "system/arrays/EngineArray.h"
#include "system/handles/HandleTimer.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace TimerTestFile {

// The game clock is the fake clock: only the test moves it, and each test restores it.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GameClock::GetTicks(); }
  void TearDown() override { GameClock::SetTicks(saved_); }
  uint64_t saved_ = 0;
};

bool Listed(const Timer& t) { return t.listIndex != Timer::kNotListed && TimerList::At(t.listIndex) == &t; }

TEST_F(TimerTest, StartElapsesAtItsEndTick) {
  GameClock::SetTicks(90000);
  Timer t;
  t.Start(1.0f);
  EXPECT_EQ(t.start, 90000u);
  EXPECT_EQ(t.end, 120000u);
  EXPECT_TRUE(t.IsSet());
  GameClock::SetTicks(119999);
  EXPECT_FALSE(t.IsElapsed());
  EXPECT_NEAR(t.GetRemainingSeconds(), 1.0f / 30000.0f, 1e-9f);
  GameClock::SetTicks(120000);
  EXPECT_TRUE(t.IsElapsed());
  EXPECT_EQ(t.GetRemainingSeconds(), 0.0f);
  GameClock::SetTicks(500000);
  EXPECT_TRUE(t.IsElapsed());
}

TEST_F(TimerTest, DurationsThatCannotBeCountedAreClamped) {
  struct Case {
    const char* name;
    uint64_t now;
    float seconds;
    uint64_t wantEnd;
    bool elapsedAtOnce;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"zero: not set, elapsed", 5000, 0.0f, 5000, true},
      {"negative: before start", 90000, -1.0f, 60000, true},
      {"negative past tick 0 stops at 0", 100, -1.0f, 0, true},
      {"truncated toward zero", 0, 1.0f / 30000.0f * 1.5f, 1, false},
      {"NaN counts as none", 700, std::nanf(""), 700, true},
      {"beyond 64 bits never ends", 10, 1e30f, Timer::kNoEnd, false},
      {"infinite never ends", 10, inf, Timer::kNoEnd, false},
      {"minus infinity ends at 0", 10, -inf, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameClock::SetTicks(c.now);
    Timer t;
    t.FreezeAt(3);
    t.Start(c.seconds);
    EXPECT_EQ(t.start, c.now);
    EXPECT_EQ(t.end, c.wantEnd);
    EXPECT_FALSE(t.IsFrozen());  // Start always runs
    EXPECT_EQ(t.IsElapsed(), c.elapsedAtOnce);
  }
  GameClock::SetTicks(42);
  Timer fresh;
  EXPECT_FALSE(fresh.IsSet());
  EXPECT_TRUE(fresh.IsElapsed());
}

TEST_F(TimerTest, FrozenTimerElapsesAsMuchLaterAsItWasFrozen) {
  GameClock::SetTicks(1000);
  Timer t;
  t.Start(1.0f);  // ends at 31,000
  GameClock::SetTicks(11000);
  t.Freeze();
  GameClock::SetTicks(15000);
  t.Freeze();  // a second freeze keeps the first tick
  EXPECT_EQ(t.frozenAt, 11000u);
  GameClock::SetTicks(1000000);
  EXPECT_FALSE(t.IsElapsed());
  EXPECT_FLOAT_EQ(t.GetRemainingSeconds(), 20000.0f / 30000.0f);
  t.Resume();
  EXPECT_EQ(t.frozenAt, 0u);
  EXPECT_EQ(t.start, 1000u + 989000u);
  EXPECT_EQ(t.end, 31000u + 989000u);
  GameClock::SetTicks(31000 + 989000 - 1);
  EXPECT_FALSE(t.IsElapsed());
  GameClock::SetTicks(31000 + 989000);
  EXPECT_TRUE(t.IsElapsed());
  t.Resume();  // running: nothing moves
  EXPECT_EQ(t.end, 31000u + 989000u);
}

// Tick 0 is a real instant: a timer frozen there stays frozen, and a copy keeps the state.
TEST_F(TimerTest, PauseEnteredAtTickZeroFreezesTheTimer) {
  GameClock::SetTicks(0);
  Timer t;
  t.Start(1.0f);  // ends at 30,000
  t.Freeze();
  EXPECT_TRUE(t.IsFrozen());
  EXPECT_EQ(t.GetReferenceTick(), 0u);
  GameClock::SetTicks(300000);
  EXPECT_FALSE(t.IsElapsed());
  const Timer copy = t;
  EXPECT_TRUE(copy.IsFrozen());
  EXPECT_FLOAT_EQ(copy.GetRemainingSeconds(), 1.0f);
  t.Resume();
  EXPECT_FALSE(t.IsFrozen());
  EXPECT_EQ(t.start, 300000u);
  EXPECT_EQ(t.end, 330000u);
  EXPECT_FALSE(t.IsElapsed());
}

TEST_F(TimerTest, UnboundedTimerNeverElapsesAndKeepsItsEndOnResume) {
  GameClock::SetTicks(100);
  Timer t;
  t.StartUnbounded();
  t.Freeze();
  GameClock::SetTicks(Timer::kNoEnd - 1);
  EXPECT_FALSE(t.IsElapsed());
  t.Resume();
  EXPECT_EQ(t.end, Timer::kNoEnd);
  EXPECT_FALSE(t.IsElapsed());
}

TEST_F(TimerTest, RemovingTheFirstOfThreeMovesTheLastIntoItsSlot) {
  const uint32_t base = TimerList::Count();
  Timer* a = new Timer;
  Timer b, c;
  EXPECT_EQ(a->listIndex, static_cast<int32_t>(base));
  EXPECT_EQ(c.listIndex, static_cast<int32_t>(base + 2));
  delete a;
  EXPECT_EQ(TimerList::Count(), base + 2);
  EXPECT_EQ(c.listIndex, static_cast<int32_t>(base));
  EXPECT_EQ(TimerList::At(base), &c);
  EXPECT_TRUE(Listed(b));

  // The last timer leaves without moving anyone; a second removal does nothing.
  b.Unregister();
  EXPECT_EQ(b.listIndex, Timer::kNotListed);
  EXPECT_EQ(c.listIndex, static_cast<int32_t>(base));
  b.Unregister();
  EXPECT_EQ(TimerList::Count(), base + 1);
  b.Register();
  EXPECT_TRUE(Listed(b));
}

TEST_F(TimerTest, CopiesAreListedOnTheirOwnAndAssignmentKeepsTheListing) {
  Timer source;
  source.start = 10;
  source.end = 20;
  source.frozenAt = 15;
  const uint32_t base = TimerList::Count();
  {
    Timer copy(source);
    EXPECT_EQ(TimerList::Count(), base + 1);
    EXPECT_TRUE(Listed(copy));
    EXPECT_TRUE(Listed(source));
    EXPECT_EQ(copy.end, 20u);
    EXPECT_EQ(copy.frozenAt, 15u);

    Timer target;
    const int32_t slot = target.listIndex;
    target = source;
    EXPECT_EQ(target.listIndex, slot);
    EXPECT_EQ(target.start, 10u);
  }
  EXPECT_EQ(TimerList::Count(), base);
  EXPECT_TRUE(Listed(source));
}

TEST_F(TimerTest, TimerCopiedIntoAnArrayIsListedTwiceAndTheCopyLeavesAlone) {
  Timer first;
  first.Start(2.0f);
  const uint32_t base = TimerList::Count();
  {
    EngineArray<Timer> timers;
    ASSERT_NE(timers.PushBack(first), nullptr);
    EXPECT_EQ(TimerList::Count(), base + 1);
    EXPECT_TRUE(Listed(timers[0]));
    EXPECT_TRUE(Listed(first));
    // Growth moves the copies into new slots: each slot is listed at its own address.
    for (int i = 0; i < 40; ++i) ASSERT_NE(timers.PushBack(first), nullptr);
    EXPECT_EQ(TimerList::Count(), base + 41);
    for (const Timer& t : timers) EXPECT_TRUE(Listed(t));
    timers.Erase(3);
    EXPECT_EQ(TimerList::Count(), base + 40);
    for (const Timer& t : timers) EXPECT_TRUE(Listed(t));
  }
  EXPECT_EQ(TimerList::Count(), base);
  EXPECT_TRUE(Listed(first));
}

TEST_F(TimerTest, HandleTimerCopiesItsHandlesAndListsItsOwnTimer) {
  HandleTimer source;
  source.flag = 1;
  source.word = 7;
  const uint32_t base = TimerList::Count();
  {
    HandleTimer copy(source);
    EXPECT_EQ(TimerList::Count(), base + 1);
    EXPECT_TRUE(Listed(copy.timer));
    EXPECT_EQ(copy.first, source.first);
    EXPECT_EQ(copy.word, 7u);
  }
  EXPECT_EQ(TimerList::Count(), base);
}

TEST_F(TimerTest, ClearUnlistsEveryTimerAndTheListServesAgain) {
  Timer a, b;
  TimerList::Clear();
  EXPECT_EQ(TimerList::Count(), 0u);
  EXPECT_EQ(a.listIndex, Timer::kNotListed);
  EXPECT_EQ(b.listIndex, Timer::kNotListed);
  Timer c;
  EXPECT_EQ(c.listIndex, 0);
  a.Unregister();  // not listed: nothing
  EXPECT_EQ(TimerList::At(0), &c);
}

TEST_F(TimerTest, ElapsedSecondsAndProgress) {
  GameClock::SetTicks(90000);
  Timer t;
  t.start = 90000;
  t.end = 90000 + 2 * GameClock::kTicksPerSecond;
  EXPECT_EQ(t.GetProgress(), 0.0f);
  GameClock::Advance(30000);
  EXPECT_EQ(t.GetProgress(), 0.5f);
  EXPECT_EQ(t.GetElapsedSeconds(), 1.0f);
  GameClock::Advance(30000);
  EXPECT_EQ(t.GetProgress(), 1.0f);
  GameClock::Advance(30000);
  EXPECT_EQ(t.GetProgress(), 1.5f);

  // Frozen by a pause: the read-outs stand still while the clock runs on.
  t.Freeze();
  float before = t.GetElapsedSeconds();
  GameClock::Advance(300000);
  EXPECT_EQ(t.GetElapsedSeconds(), before);
  EXPECT_EQ(t.GetElapsedSeconds(), 3.0f);
}

TEST_F(TimerTest, UnboundedAndClearedTimers) {
  GameClock::SetTicks(1000);
  Timer t;
  t.frozenAt = 5;
  t.StartUnbounded();
  EXPECT_EQ(t.start, 1000u);
  EXPECT_EQ(t.end, Timer::kNoEnd);
  EXPECT_EQ(t.frozenAt, 0u);
  GameClock::Advance(3 * GameClock::kTicksPerSecond);
  EXPECT_EQ(t.GetElapsedSeconds(), 3.0f);
  EXPECT_LT(t.GetProgress(), 1e-9f);

  t.frozenAt = 7;
  t.Clear();
  EXPECT_EQ(t.start, t.end);
  EXPECT_EQ(t.frozenAt, 0u);
  // A cleared timer has elapsed; its progress is complete, never NaN or infinite.
  EXPECT_EQ(t.GetProgress(), 1.0f);
  GameClock::Advance(100);
  EXPECT_EQ(t.GetProgress(), 1.0f);
}

TEST_F(TimerTest, ElapsedSecondsConvertTheFullUnsignedRange) {
  // The difference taken unsigned: a start after now reads as a huge span, not a negative one.
  GameClock::SetTicks(0);
  Timer t;
  t.start = 30000;
  t.end = Timer::kNoEnd;
  EXPECT_EQ(t.GetElapsedSeconds(), static_cast<float>(18446744073709521616.0 / 30000.0));
  EXPECT_GT(t.GetElapsedSeconds(), 0.0f);
}

// Timers are made, copied and destroyed on many threads at once: the list stays consistent and
// every timer that is left is listed at its own position.
TEST(ThreadedTimerListTest, ConcurrentRegistrationKeepsEveryIndexTrue) {
  const uint32_t base = TimerList::Count();
  Timer keep;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int round = 0; round < 500; ++round) {
        Timer a;
        Timer b(a);
        EngineArray<Timer> copies;
        copies.PushBack(b);
        copies.PushBack(a);
        copies.Erase(0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(TimerList::Count(), base + 1);
  TimerList::Lock lock;
  for (uint32_t i = 0; i < TimerList::CountLocked(); ++i)
    EXPECT_EQ(TimerList::DataLocked()[i]->listIndex, static_cast<int32_t>(i));
}

}  // namespace TimerTestFile
