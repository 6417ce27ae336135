#include "engine/reflection/StartupInitialisers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Order of the table and of the exit list, on a table of the test's own: the process table runs
// once for the whole test binary, whichever test gets there first.
std::vector<std::string> g_events;
constinit StartupTable g_table;
void InitA() {
  g_events.push_back("init A");
  g_table.RegisterExitRoutine([] { g_events.push_back("exit A"); });
}
void InitB() {
  g_events.push_back("init B");
  g_table.RegisterExitRoutine([] { g_events.push_back("exit B"); });
}
void InitRuntime() { g_events.push_back("init runtime"); }
// Declared out of order on purpose: the table orders by step, then name.
StartupInitialiser g_initB(g_table, StartupStep::Game, "test B", &InitB);
StartupInitialiser g_initA(g_table, StartupStep::Game, "test A", &InitA);
StartupInitialiser g_initLate(g_table, StartupStep::Online, "a late one", [] { g_events.push_back("init late"); });
StartupInitialiser g_initRuntime(g_table, StartupStep::Runtime, "test runtime", &InitRuntime);
StartupInitialiser g_empty(g_table, StartupStep::Game, "test empty", StartupRoutine{nullptr});

TEST(StartupInitialisersTest, RunInTableOrderOnceAndExitInReverse) {
  g_events.clear();
  EXPECT_EQ(g_table.Run(), 4u);  // the entry without routine is skipped
  EXPECT_EQ(g_events, (std::vector<std::string>{"init runtime", "init A", "init B", "init late"}));
  EXPECT_EQ(g_table.Run(), 0u);  // each runs exactly once

  // A function-local object built after start-up registers last and goes first.
  g_table.RegisterExitRoutine([] { g_events.push_back("exit local"); });
  g_events.clear();
  EXPECT_EQ(g_table.RunExitRoutines(), 3u);
  EXPECT_EQ(g_events, (std::vector<std::string>{"exit local", "exit B", "exit A"}));
  // Shutdown leaves nothing for process exit to release.
  EXPECT_EQ(g_table.GetExitRoutineCount(), 0u);
  EXPECT_EQ(g_table.RunExitRoutines(), 0u);
  EXPECT_FALSE(g_table.RegisterExitRoutine(nullptr));

  // The walk is the table.
  std::vector<std::string> names;
  g_table.ForEach(
      [](const StartupInitialiser& e, void* c) { static_cast<std::vector<std::string>*>(c)->push_back(e.name); },
      &names);
  EXPECT_EQ(names, (std::vector<std::string>{"test runtime", "test A", "test B", "test empty", "a late one"}));
}

// The process table: its walk is ordered by step, and its entries are not the private table's.
TEST(StartupInitialisersTest, ProcessTableIsOrderedAndSeparate) {
  struct Ctx {
    uint16_t last = 0;
    bool ordered = true;
    bool foreign = false;
  } ctx;
  ForEachStartupInitialiser(
      [](const StartupInitialiser& e, void* c) {
        auto* x = static_cast<Ctx*>(c);
        if (e.step < x->last) x->ordered = false;
        x->last = e.step;
        if (&e == &g_initA || &e == &g_initRuntime) x->foreign = true;
      },
      &ctx);
  EXPECT_TRUE(ctx.ordered);
  EXPECT_FALSE(ctx.foreign);
}

}  // namespace
