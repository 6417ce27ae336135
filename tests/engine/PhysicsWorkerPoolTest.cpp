#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/core/engine/PhysicsWorkerPool.h"
#include "platform/physics/PhysicsKit.h"
#include "runtime/tessal/Scheduler.h"
#include "system/PerThreadBlock.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PhysicsWorkerPoolTestFile {

// Records every thread's set-up as the worker saw it.
class RecordingKit final : public Platform::PhysicsKit {
 public:
  struct SetUp {
    uint32_t scratch, kind, index;
    std::thread::id thread;
  };
  const char* GetName() const override { return "recording"; }
  bool Init() override { return true; }
  void Step(float) override {}
  void Shutdown() override {}
  uint32_t GetBodyCount() const override { return 0; }

  std::vector<SetUp> setUps;
  uint32_t shutdowns = 0;

 protected:
  bool OnInitThread(uint32_t scratch) override {
    const PerThreadBlock& block = PerThreadBlock::Current();
    std::lock_guard<std::mutex> guard(m_lock);
    setUps.push_back({scratch, block.kind, block.taskIndex, std::this_thread::get_id()});
    return true;
  }
  void OnShutdownThread() override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++shutdowns;
  }

 private:
  std::mutex m_lock;
};

class ThreadedPhysicsWorkerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = Platform::SetPhysicsKit(&kit_); }
  void TearDown() override { Platform::SetPhysicsKit(previous_); }
  RecordingKit kit_;
  Platform::PhysicsKit* previous_ = nullptr;
};

TEST_F(ThreadedPhysicsWorkerPoolTest, SetsUpTheMainThreadThenEveryWorkerLastFirstAndShutsThemAllDown) {
  ASSERT_NE(Tessal::Init(Tessal::Parameters()), nullptr);
  const uint32_t workers = Tessal::Scheduler::GetWorkerCount();
  ASSERT_GT(workers, 0u);
  {
    PhysicsWorkerPool pool;
    EXPECT_EQ(PhysicsWorkerPool::GetInstance(), &pool);
    EXPECT_TRUE(pool.IsReady());
    EXPECT_TRUE(pool.IsMainThreadSetUp());
    EXPECT_EQ(pool.GetWorkerCount(), workers);
    EXPECT_EQ(kit_.GetThreadCount(), workers + 1);
    ASSERT_EQ(kit_.setUps.size(), workers + 1);
    EXPECT_EQ(kit_.setUps[0].scratch, PhysicsWorkerPool::kMainThreadScratch);
    EXPECT_EQ(kit_.setUps[0].thread, std::this_thread::get_id());
    std::set<std::thread::id> threads;
    for (uint32_t i = 1; i <= workers; ++i) {
      const RecordingKit::SetUp& s = kit_.setUps[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(s.index, workers - i);  // descending processor order
      EXPECT_EQ(s.kind, s.index == 0 ? 1u : 0u);
      EXPECT_EQ(s.scratch, PhysicsWorkerPool::kWorkerScratch);
      threads.insert(s.thread);
    }
    threads.insert(std::this_thread::get_id());
    EXPECT_EQ(threads.size(), workers + 1);  // one job per worker, each on its own thread
  }
  EXPECT_EQ(PhysicsWorkerPool::GetInstance(), nullptr);
  EXPECT_EQ(kit_.shutdowns, workers + 1);
  EXPECT_EQ(kit_.GetThreadCount(), 0u);
  Tessal::Shutdown();
}

TEST_F(ThreadedPhysicsWorkerPoolTest, WithoutASchedulerOnlyTheMainThreadIsSetUp) {
  ASSERT_FALSE(Tessal::Scheduler::IsRunning());
  {
    PhysicsWorkerPool pool;
    EXPECT_TRUE(pool.IsReady());
    EXPECT_EQ(pool.GetWorkerCount(), 0u);
    EXPECT_EQ(kit_.GetThreadCount(), 1u);
    EXPECT_EQ(Platform::PhysicsKit::GetThreadScratch(), PhysicsWorkerPool::kMainThreadScratch);
  }
  EXPECT_EQ(kit_.GetThreadCount(), 0u);
  EXPECT_EQ(Platform::PhysicsKit::GetThreadScratch(), 0u);
}

}  // namespace PhysicsWorkerPoolTestFile
