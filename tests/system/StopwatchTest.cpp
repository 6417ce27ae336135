#include "system/Stopwatch.h"

#include <gtest/gtest.h>

#include <cmath>

// File-local names stay unique when this file is compiled in a batch with others.
namespace StopwatchTestFile {

int64_t g_fakeCounter = 0;
int64_t ReadFake() { return g_fakeCounter; }

// Drives every stopwatch from a counter of 10,000 ticks per millisecond that only the test moves.
class StopwatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakeCounter = 1000000;
    Stopwatch::SetCounter(&ReadFake, 10000);
  }
  void TearDown() override { Stopwatch::SetCounter(nullptr, 0); }
};

// Game-clock tests restore the clock they found.
class GameTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GameClock::GetTicks(); }
  void TearDown() override { GameClock::SetTicks(saved_); }
  uint64_t saved_ = 0;
};

TEST_F(StopwatchTest, RunsAccumulateAcrossStopAndResume) {
  Stopwatch idle(false);
  g_fakeCounter += 50000;
  EXPECT_EQ(idle.GetElapsedTicks(), 0);
  EXPECT_EQ(idle.GetElapsedMilliseconds(), 0);

  Stopwatch w(true);
  g_fakeCounter += 30000;
  EXPECT_EQ(w.GetElapsedTicks(), 30000);  // read while running
  w.Stop();
  g_fakeCounter += 99999;                 // not counted while stopped
  w.Resume();
  g_fakeCounter += 12000;
  w.Stop();
  EXPECT_EQ(w.GetElapsedTicks(), 42000);
  EXPECT_EQ(w.GetElapsedMilliseconds(), 4);

  // A second stop of a stopped stopwatch adds nothing.
  g_fakeCounter += 5000;
  w.Stop();
  EXPECT_EQ(w.GetElapsedTicks(), 42000);

  w.Start();  // begins again from zero
  g_fakeCounter += 7000;
  EXPECT_EQ(w.GetElapsedTicks(), 7000);
  EXPECT_TRUE(w.IsRunning());
  w.Reset();
  EXPECT_FALSE(w.IsRunning());
  EXPECT_EQ(w.GetElapsedTicks(), 0);
}

TEST_F(StopwatchTest, MillisecondsTruncateTowardZero) {
  struct Case {
    int64_t ticks;
    int64_t ms;
  } cases[] = {{9000, 0}, {9999, 0}, {10000, 1}, {25000, 2}, {-9000, 0}, {-25000, -2}};
  for (const Case& c : cases) {
    Stopwatch w(true);
    g_fakeCounter += c.ticks;  // a counter running backwards gives negative time, truncated toward zero
    EXPECT_EQ(w.GetElapsedMilliseconds(), c.ms) << c.ticks;
    g_fakeCounter -= c.ticks;
  }
}

TEST(StopwatchRealCounterTest, DefaultCounterIsTheRuntimeCounter) {
  EXPECT_EQ(Stopwatch::GetTicksPerMillisecond(), 10000);
  Stopwatch w(true);
  EXPECT_GE(w.GetElapsedTicks(), 0);  // monotonic
}

TEST_F(GameTimerTest, CountdownExpiresStrictlyAfterItsEnd) {
  struct Settings {
    float unused0;
    float duration;   // second float
    float duration2;  // third float
  } settings{99.0f, 1.5f, 0.25f};

  GameCountdown<1> c;
  GameClock::SetTicks(10000 * GameClock::kTicksPerMillisecond);
  c.Start();
  EXPECT_EQ(c.start, 10000u);
  GameClock::SetTicks(50000 * GameClock::kTicksPerMillisecond);
  EXPECT_FALSE(c.IsExpired());  // no settings: never expires

  c.settings = &settings;
  struct Case {
    uint64_t ms;
    bool expired;
  } cases[] = {{10000, false}, {11499, false}, {11500, false}, {11501, true}, {20000, true}};
  for (const Case& k : cases) {
    GameClock::SetTicks(k.ms * GameClock::kTicksPerMillisecond);
    EXPECT_EQ(c.IsExpired(), k.expired) << k.ms;
  }

  GameCountdown<2> d;
  d.settings = &settings;
  d.start = 10000;
  GameClock::SetTicks(10250 * GameClock::kTicksPerMillisecond);
  EXPECT_FALSE(d.IsExpired());
  GameClock::SetTicks(10251 * GameClock::kTicksPerMillisecond);
  EXPECT_TRUE(d.IsExpired());

  // Durations truncate toward zero; bad durations give a clear answer, not undefined behaviour.
  EXPECT_FALSE(IsCountdownExpired(100, 0.0019f, 101));  // 1.9 ms truncates to 1
  EXPECT_TRUE(IsCountdownExpired(100, 0.0019f, 102));
  EXPECT_TRUE(IsCountdownExpired(100, NAN, 101));
  EXPECT_FALSE(IsCountdownExpired(100, INFINITY, UINT64_MAX - 1));
}

}  // namespace StopwatchTestFile
