#include "system/handles/IdQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// File-local names stay unique when this file is compiled in a batch with others.
namespace IdQueueTestFile {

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

}  // namespace IdQueueTestFile
