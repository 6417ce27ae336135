#include "engine/core/tasks/PeriodicUpdateManager.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

int64_t g_clock = 0;
int64_t ReadClock(void*) { return g_clock; }

struct Registrant : PeriodicUpdate {
  int calls = 0;
  float reschedule = -1;  // seconds ahead after each update; below 0: stays due
  void Update() override {
    ++calls;
    if (reschedule >= 0) ScheduleIn(reschedule, false);
  }
};

class PeriodicUpdateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_clock = 1000; }
  void TearDown() override { TaskQueueManager::Get().Reset(); }
  // One run of the owner's graph, its jobs run here.
  void RunFrame() {
    manager.SetupTask()->Trigger();
    while (TaskJob* job = TaskQueueManager::Get().GetWork(nullptr)) job->function(job, job->argument);
    EXPECT_EQ(manager.SetupTask()->GetState(), TaskState::kUnscheduled);
    EXPECT_EQ(manager.UpdateTask()->GetState(), TaskState::kUnscheduled);
  }
  PeriodicUpdateManager manager{&ReadClock, nullptr};
};

TEST_F(PeriodicUpdateManagerTest, RegistrantsBecomeDueWhenTheClockPassesTheirTime) {
  Registrant later, now, twin;
  for (Registrant* r : {&later, &now, &twin}) {
    r->SetManager(&manager);
    r->Register();
  }
  later.ScheduleIn(0.5f, false);  // 15,000 ticks ahead
  now.ScheduleNow();
  twin.ScheduleNow();
  EXPECT_EQ(later.nextTime, 16000);

  RunFrame();  // the clock has not moved: nothing is earlier than now
  EXPECT_EQ(now.calls + twin.calls + later.calls, 0);
  EXPECT_EQ(manager.UpdateTask()->GetItemCount(), 0);

  g_clock = 1001;
  RunFrame();
  EXPECT_EQ(now.calls, 1);
  EXPECT_EQ(twin.calls, 1);  // same time, same run
  EXPECT_EQ(later.calls, 0);

  g_clock = 16000;
  RunFrame();  // not rescheduled: called again
  EXPECT_EQ(now.calls, 2);
  EXPECT_EQ(later.calls, 0);
  g_clock = 16001;
  RunFrame();
  EXPECT_EQ(later.calls, 1);

  PeriodicUpdate* first = nullptr;
  EXPECT_EQ(manager.CountDue(&first), 3);
  twin.Unregister();
  EXPECT_EQ(manager.CountDue(&first), 2);
  EXPECT_FALSE(twin.IsRegistered());
}

TEST_F(PeriodicUpdateManagerTest, UpdateThatReschedulesLeavesTheDueSet) {
  Registrant r;
  r.reschedule = 1.0f;
  r.SetManager(&manager);
  r.Register();
  r.Register();  // once only
  EXPECT_EQ(manager.Registrants().size(), 1u);
  r.ScheduleNow();
  g_clock += 1;
  RunFrame();
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.nextTime, g_clock + 30000);
  RunFrame();
  EXPECT_EQ(r.calls, 1);
}

TEST_F(PeriodicUpdateManagerTest, ScheduleInTruncatesAndSaturates) {
  Registrant r;
  r.SetManager(&manager);
  struct Case {
    float seconds;
    bool relative;
    int64_t start, expected;
  } cases[] = {
      {0.00005f, false, 0, 1000 + 1},  // 1.5 ticks truncate to 1
      {-0.00005f, false, 0, 1000 - 1},
      {2.0f, true, 500, 500 + 60000},
      {1e30f, false, 0, std::numeric_limits<int64_t>::max()},
      {-1e30f, true, 5, std::numeric_limits<int64_t>::min() + 5},
      {-1e30f, true, -5, std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<float>::quiet_NaN(), true, 77, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    r.nextTime = c.start;
    r.ScheduleIn(c.seconds, c.relative);
    EXPECT_EQ(r.nextTime, c.expected);
  }
}

TEST_F(PeriodicUpdateManagerTest, DestroyedManagerDetachesItsRegistrants) {
  Registrant r;
  {
    PeriodicUpdateManager local(&ReadClock, nullptr);
    r.SetManager(&local);
    r.Register();
    EXPECT_TRUE(r.IsRegistered());
  }
  EXPECT_FALSE(r.IsRegistered());
  EXPECT_EQ(r.GetManager(), nullptr);
}

}  // namespace
