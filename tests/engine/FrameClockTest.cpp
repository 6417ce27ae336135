#include "engine/core/FrameClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/tolm/memory/Memory.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace FrameClockTestFile {

// Every test starts from the start-up clock and leaves the game clock as it found it.
class FrameClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GameClock::GetTicks();
    FrameClock::Reset();
  }
  void TearDown() override {
    FrameClock::Reset();
    GameClock::SetTicks(saved_);
  }
  uint64_t saved_ = 0;
};

Timer MakeTimer(uint64_t start, uint64_t end, uint64_t frozen = 0, HandleRecord* owner = nullptr) {
  Timer t;
  t.start = start;
  t.end = end;
  if (frozen) t.FreezeAt(frozen);
  t.owner = owner;
  return t;
}

// A handle-managed object held by an owning reference for the test's length.
struct OwnedObject {
  explicit OwnedObject(HandleObject* object) { owner.FromObject(object); }
  ~OwnedObject() {
    owner.Reset();
    HandleManager::Instance().ProcessDestructionQueue();
  }
  Handle Weak() const { return Handle(owner.GetRecord()); }
  HandleRecord* Record() const { return owner.GetRecord(); }
  SharedPtr owner;
};


TEST_F(FrameClockTest, FrameTimeGivesTickStepAndRate) {
  struct Case {
    float ms;
    uint32_t step;
    float rate;
  };
  const Case cases[] = {{33.333f, 1000, 30.0f}, {16.666f, 500, 60.0f}, {0.0f, 0, INFINITY}, {100.0f, 3000, 10.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    const float before = FrameClock::GetFrameSeconds();
    const float rateBefore = FrameClock::GetFrameRate();
    ASSERT_TRUE(FrameClock::SetFrameTime(c.ms));
    EXPECT_EQ(FrameClock::GetTickStep(), c.step);
    if (std::isinf(c.rate)) {
      EXPECT_TRUE(std::isinf(FrameClock::GetFrameRate()));
    } else {
      EXPECT_NEAR(FrameClock::GetFrameRate(), c.rate, 0.01f);
    }
    EXPECT_FLOAT_EQ(FrameClock::GetFrameSeconds(), c.ms / 1000.0f);
    EXPECT_FLOAT_EQ(FrameClock::GetFrameSecondsCopy(), c.ms / 1000.0f);
    EXPECT_EQ(FrameClock::GetPreviousFrameSeconds(), before);
    EXPECT_EQ(FrameClock::GetPreviousFrameRate(), rateBefore);
  }
}

TEST_F(FrameClockTest, UnusableFrameTimesAreRefused) {
  ASSERT_TRUE(FrameClock::SetFrameTime(33.333f));
  for (float ms : {-1.0f, NAN, INFINITY, 2.0e8f}) {
    SCOPED_TRACE(ms);
    EXPECT_FALSE(FrameClock::SetFrameTime(ms));
    EXPECT_EQ(FrameClock::GetTickStep(), 1000u);
    EXPECT_FLOAT_EQ(FrameClock::GetFrameSeconds(), 0.033333f);
  }
}

TEST_F(FrameClockTest, AdvanceAccumulatesTicksAndGameTime) {
  EXPECT_EQ(FrameClock::GetFrameCounter(), 1u);
  EXPECT_EQ(FrameClock::GetTickStep(), 100u);
  ASSERT_TRUE(FrameClock::SetFrameTime(33.333f));
  for (int i = 0; i < 3; ++i) FrameClock::Advance();
  EXPECT_EQ(FrameClock::GetTickAccumulator(), 3000u);
  EXPECT_EQ(GameClock::GetTicks(), 3000u);  // the timers read the same ticks
  EXPECT_EQ(FrameClock::GetGameTime(), 100u);
  EXPECT_EQ(FrameClock::GetFrameCounter(), 4u);

  // The accumulator is 64 bits wide.
  GameClock::SetTicks(0xFFFFFFFFull);
  FrameClock::Advance();
  EXPECT_EQ(FrameClock::GetTickAccumulator(), 0xFFFFFFFFull + 1000);
  EXPECT_EQ(FrameClock::GetGameTime(), (0xFFFFFFFFull + 1000) / 30);
}

TEST_F(FrameClockTest, InitSetsCounterRatesAndKeepsItsValue) {
  EXPECT_EQ(FrameClock::Init(77), 77u);
  EXPECT_EQ(FrameClock::GetInitValue(), 77u);
  const uint64_t perSecond = FrameClock::GetCountsPerSecond();
  EXPECT_GT(perSecond, 0u);
  EXPECT_EQ(FrameClock::GetCountsPerMillisecond(), perSecond / 1000);
  EXPECT_EQ(FrameClock::GetCountsPerMicrosecond(), perSecond / 1000000);
  const uint64_t a = FrameClock::ReadCounter();
  EXPECT_GE(FrameClock::ReadCounter(), a);
  FrameClock::SetRealFrameTime(20.0f);
  EXPECT_FLOAT_EQ(FrameClock::GetRealFrameSeconds(), 0.02f);
}

TEST_F(FrameClockTest, ClockRecordsAndOneTimeFlag) {
  ClockRecord* r = GetClockRecord(3);
  ASSERT_NE(r, nullptr);
  r->Set(1, 2, 0, 4, 5);
  EXPECT_FALSE(r->IsSet());
  r->Set(1, 2, 3, 4, 5);
  EXPECT_TRUE(r->IsSet());
  EXPECT_EQ(GetClockRecord(3)->Word(4), 5u);
  EXPECT_EQ(GetClockRecord(kClockRecordCount), nullptr);

  InitClockFlagOnce();  // whatever ran before, the flag is set from here on
  EXPECT_FALSE(InitClockFlagOnce());
  EXPECT_EQ(GetClockFlag(), 1u);
  EXPECT_EQ(GetClockFlagCompanion(), 1u);
}

TEST_F(FrameClockTest, SetProgressMovesTheTimer) {
  struct Case {
    const char* name;
    uint64_t start, end, frozen, now;
    float fraction;
    bool exact;
    uint64_t wantStart, wantEnd, wantFrozen;
  };
  const Case cases[] = {
      {"running forward", 1024, 2048, 0, 1280, 0.5f, true, 768, 1792, 0},
      {"running back", 1024, 2048, 0, 1792, 0.5f, true, 1280, 2304, 0},
      {"frozen forward", 1024, 2048, 1280, 9000, 0.5f, true, 1024, 2048, 1536},
      {"frozen back", 1024, 2048, 1792, 9000, 0.25f, true, 1024, 2048, 1280},
      {"already there", 1024, 2048, 0, 1536, 0.5f, true, 1024, 2048, 0},
      // The start cannot go below tick 0: the timer goes as far as it can.
      {"start would underflow", 0, 1024, 0, 256, 0.5f, false, 0, 1024, 0},
      {"start partly moved", 128, 1152, 0, 256, 0.5f, false, 0, 1024, 0},
      // A frozen tick driven to 0 would read as running: start and end move instead.
      {"frozen tick would reach 0", 0, 1024, 256, 9000, 0.0f, true, 256, 1280, 256},
      // No span: nothing to scale, nothing changes.
      {"empty span", 1000, 1000, 0, 1500, 0.5f, false, 1000, 1000, 0},
      {"end before start", 2000, 1000, 0, 1500, 0.5f, false, 2000, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameClock::SetTicks(c.now);
    Timer t = MakeTimer(c.start, c.end, c.frozen);
    EXPECT_EQ(TimerOps::SetProgress(t, c.fraction), c.exact);
    EXPECT_EQ(t.start, c.wantStart);
    EXPECT_EQ(t.end, c.wantEnd);
    EXPECT_EQ(t.frozenAt, c.wantFrozen);
    if (c.exact) {
      EXPECT_NEAR(t.GetProgress(), c.fraction, 1e-6f);
    }
  }
}

TEST_F(FrameClockTest, SetProgressRefusesFractionsAndShiftsItCannotApply) {
  GameClock::SetTicks(1200);
  for (float fraction : {NAN, INFINITY, -INFINITY}) {
    Timer t = MakeTimer(1000, 2000);
    EXPECT_FALSE(TimerOps::SetProgress(t, fraction));
    EXPECT_EQ(t.start, 1000u);
    EXPECT_EQ(t.end, 2000u);
  }
  // An unbounded timer's span is so long that a shift past 2^64 ticks would be needed.
  Timer unbounded = MakeTimer(1000, Timer::kNoEnd);
  EXPECT_FALSE(TimerOps::SetProgress(unbounded, 3.0f));
  EXPECT_EQ(unbounded.start, 1000u);
  EXPECT_EQ(unbounded.end, Timer::kNoEnd);
}

TEST_F(FrameClockTest, FreezeForPassesOverExemptOwnersAndFreezesTheRest) {
  auto* paused = Tolm::New<PausableObject>(nullptr);
  OwnedObject pausedRef(paused);
  OwnedObject exemptOwner(Tolm::New<PausableObject>(nullptr));
  OwnedObject otherOwner(Tolm::New<PausableObject>(nullptr));
  paused->pauseKind = 1;
  paused->exemptHandles.PushBack(exemptOwner.Weak());

  // The exempt owner's timer sits before the others: they must still be frozen.
  Timer exempt = MakeTimer(100, 1000, 0, exemptOwner.Record());
  Timer unowned = MakeTimer(100, 1000);
  Timer other = MakeTimer(100, 1000, 0, otherOwner.Record());
  Timer alreadyFrozen = MakeTimer(100, 1000, 150);

  GameClock::SetTicks(400);
  TimerPause::Freeze(pausedRef.Weak());
  EXPECT_EQ(exempt.frozenAt, 0u);
  EXPECT_EQ(unowned.frozenAt, 400u);
  EXPECT_EQ(other.frozenAt, 400u);
  EXPECT_EQ(alreadyFrozen.frozenAt, 150u);  // a second freeze keeps the first tick

  GameClock::SetTicks(700);
  TimerPause::Freeze(pausedRef.Weak());
  EXPECT_EQ(unowned.frozenAt, 400u);

  TimerPause::Thaw(pausedRef.Weak());
  EXPECT_EQ(exempt.start, 100u);
  EXPECT_EQ(unowned.start, 400u);
  EXPECT_EQ(unowned.end, 1300u);
  EXPECT_EQ(other.frozenAt, 0u);
  EXPECT_EQ(alreadyFrozen.start, 650u);
}

TEST_F(FrameClockTest, FreezeForNeedsAPausableObjectOfKindOneOrTwo) {
  struct Plain : HandleObject {};
  OwnedObject plain(Tolm::New<Plain>(nullptr));
  auto* pausable = Tolm::New<PausableObject>(nullptr);
  OwnedObject pausableRef(pausable);

  Timer t = MakeTimer(100, 1000);
  GameClock::SetTicks(400);

  TimerPause::Freeze(Handle());  // the null handle
  TimerPause::Freeze(plain.Weak());
  for (uint32_t kind : {0u, 3u}) {
    pausable->pauseKind = kind;
    TimerPause::Freeze(pausableRef.Weak());
  }
  EXPECT_EQ(t.frozenAt, 0u);
  for (uint32_t kind : {1u, 2u}) {
    pausable->pauseKind = kind;
    t.Resume();
    TimerPause::Freeze(pausableRef.Weak());
    EXPECT_EQ(t.frozenAt, 400u) << kind;
  }
}

TEST_F(FrameClockTest, PauseListListsOnceAndThawsOnResume) {
  auto* paused = Tolm::New<PausableObject>(nullptr);
  OwnedObject pausedRef(paused);
  paused->pauseKind = 2;
  PauseList pauses;
  Timer t = MakeTimer(100, 1000);

  GameClock::SetTicks(300);
  pauses.SetPaused(pausedRef.Weak(), true);
  pauses.SetPaused(pausedRef.Weak(), true);
  EXPECT_EQ(pauses.Count(), 1u);
  EXPECT_TRUE(pauses.IsPaused(pausedRef.Weak()));
  EXPECT_EQ(t.frozenAt, 300u);

  GameClock::SetTicks(500);
  pauses.SetPaused(pausedRef.Weak(), false);
  EXPECT_EQ(pauses.Count(), 0u);
  EXPECT_EQ(t.frozenAt, 0u);
  EXPECT_EQ(t.start, 300u);
  EXPECT_EQ(t.end, 1200u);
}

}  // namespace FrameClockTestFile
