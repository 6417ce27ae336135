#include "engine/managed/IdQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/reflection/StartupInitialisers.h"

namespace {

void Collect(uint32_t id, void* context) { static_cast<std::vector<uint32_t>*>(context)->push_back(id); }

TEST(IdQueueTest, FlushReleasesInPushOrderBatchByBatch) {
  IdQueue queue;
  std::vector<uint32_t> released;
  EXPECT_EQ(queue.Flush(&Collect, &released), 0u);  // empty: nothing, both lists stay empty
  EXPECT_EQ(queue.Push(1), 0u);
  EXPECT_EQ(queue.Push(2), 1u);
  EXPECT_EQ(queue.Push(3), 2u);
  EXPECT_EQ(queue.Flush(&Collect, &released), 3u);
  EXPECT_EQ(queue.GetFrontCount(), 0u);
  queue.Push(4);
  queue.Push(5);
  queue.Flush(&Collect, &released);
  EXPECT_EQ(released, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  queue.Push(6);
  queue.Clear();
  released.clear();
  EXPECT_EQ(queue.Flush(&Collect, &released), 0u);
}

// A push made while a flush releases lands in the other list and waits for the next flush.
TEST(ThreadedIdQueueTest, PushesDuringAFlushWaitForTheNext) {
  IdQueue queue;
  struct Context {
    IdQueue* queue;
    std::vector<uint32_t> released;
  } context{&queue, {}};
  queue.Push(1);
  queue.Flush(
      [](uint32_t id, void* c) {
        auto* ctx = static_cast<Context*>(c);
        ctx->released.push_back(id);
        std::thread pusher([ctx] { ctx->queue->Push(100); });
        pusher.join();
      },
      &context);
  EXPECT_EQ(context.released, (std::vector<uint32_t>{1}));
  std::vector<uint32_t> next;
  queue.Flush(&Collect, &next);
  EXPECT_EQ(next, (std::vector<uint32_t>{100}));

  // Many producers, one flusher: every id is released exactly once.
  std::vector<std::thread> producers;
  for (uint32_t t = 0; t < 4; ++t)
    producers.emplace_back([&queue, t] {
      for (uint32_t i = 0; i < 1000; ++i) queue.Push(t * 1000 + i + 1);
    });
  std::vector<uint32_t> all;
  for (int i = 0; i < 50; ++i) queue.Flush(&Collect, &all);
  for (auto& p : producers) p.join();
  queue.Flush(&Collect, &all);
  queue.Flush(&Collect, &all);
  ASSERT_EQ(all.size(), 4000u);
  std::vector<bool> seen(4001, false);
  for (uint32_t id : all) {
    ASSERT_FALSE(seen[id]);
    seen[id] = true;
  }
}

TEST(IdQueueTest, FixupWalksRetargetOnlySlotsWithACopy) {
  struct Scope {
    int source = 0, copy = 0, lonely = 0;
    std::vector<std::pair<void*, void*>> weak, owning;
    void* FindCopy(const void* s) { return s == &source ? &copy : nullptr; }
    void RetargetWeak(void* slot, void* c) { weak.push_back({slot, c}); }
    void RetargetOwning(void* slot, void* c) { owning.push_back({slot, c}); }
  } scope;
  void* a = &scope.source;
  void* b = &scope.lonely;
  const FixupEntry entries[] = {{&scope.source, &a}, {&scope.lonely, &b}};
  CloneFixups::FixPointers(scope, entries, 2);
  EXPECT_EQ(a, &scope.copy);
  EXPECT_EQ(b, &scope.lonely);  // no copy: left pointing at the source
  CloneFixups::FixWeakHandles(scope, entries, 2);
  CloneFixups::FixOwningHandles(scope, entries, 2);
  ASSERT_EQ(scope.weak.size(), 1u);
  EXPECT_EQ(scope.weak[0].second, &scope.copy);
  EXPECT_EQ(scope.owning.size(), 1u);
}

TEST(IdQueueTest, CallbackListByteSwapAndFixedText) {
  struct Node : CallbackNode {
    std::vector<int>* log;
    int value;
    Node(std::vector<int>* l, int v) : log(l), value(v) {}
    void Invoke(void* arg) override { log->push_back(value + *static_cast<int*>(arg)); }
  };
  std::vector<int> log;
  Node n1(&log, 1), n2(&log, 2);
  CallbackList list;
  int arg = 10;
  list.Invoke(&arg);
  EXPECT_TRUE(log.empty());
  list.Append(&n1);
  list.Append(&n2);
  list.Invoke(&arg);
  EXPECT_EQ(log, (std::vector<int>{11, 12}));

  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ByteSwap64(bytes);
  EXPECT_EQ(bytes[0], 8);
  EXPECT_EQ(bytes[7], 1);

  FixedText256 text;
  const std::string longText(300, 'x');
  text.Assign(longText.c_str());
  EXPECT_EQ(std::strlen(text.text), 255u);
  text.Assign(text.text + 10);  // inside the buffer: unchanged
  EXPECT_EQ(std::strlen(text.text), 255u);
  text.Assign(nullptr);
  EXPECT_STREQ(text.text, "");
  text.Format("%s-%d", "id", 42);
  EXPECT_STREQ(text.text, "id-42");
  FixedText10 small;
  small.Assign("0123456789ABC");
  EXPECT_STREQ(small.text, "012345678");
}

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
