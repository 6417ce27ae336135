#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "runtime/tessal/Scheduler.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/MemberFunctionJob.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace MemberFunctionJobTestFile {

struct Pad {
  int64_t pad = 0;
};
// Runs on a worker: records the object it ran on, then waits until the test releases it.
struct Worked {
  Worked() : ran(false, true), release(false, false) {}
  ~Worked() {
    ran.Close();
    release.Close();
  }
  void Run() {
    self.store(this, std::memory_order_release);
    runs.fetch_add(1, std::memory_order_acq_rel);
    ran.Set();
    release.Wait();
  }
  std::atomic<const Worked*> self{nullptr};
  std::atomic<int> runs{0};
  Tolm::Event ran;
  Tolm::Event release;
};
struct Owner : Pad, Worked {};

// Signals when the job has finished, so the test can reuse or destroy it.
struct Finished {
  Finished() : done(false, true) {}
  ~Finished() { done.Close(); }
  void OnDone(Tessal::Job*) { done.Set(); }
  Tolm::Event done;
};

class ThreadedMemberFunctionJobTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Tessal::Init(Tessal::Parameters()), nullptr); }
  void TearDown() override { Tessal::Shutdown(); }
};

TEST_F(ThreadedMemberFunctionJobTest, RunsTheMethodOnItsObjectAndCanRunAgain) {
  Owner owner;
  Finished finished;
  void (Owner::*method)() = &Worked::Run;  // the Worked part sits 8 bytes into Owner
  MemberFunctionJob<Owner> job(method);
  job.SetCallback(Tessal::CompletionCallback::Bind(&finished, &Finished::OnDone));
  ASSERT_NE(job.GetQueue(), nullptr);

  ASSERT_TRUE(job.Launch(&owner));
  owner.ran.Wait();
  EXPECT_EQ(owner.self.load(), static_cast<Worked*>(&owner));
  // Still running: the same job object cannot go into a queue a second time.
  Tolm::ClearLastError();
  EXPECT_FALSE(job.Launch(&owner));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::Conflict));
  owner.release.Set();
  finished.done.Wait();
  EXPECT_TRUE(job.Succeeded());

  ASSERT_TRUE(job.Launch(&owner));
  owner.ran.Wait();
  owner.release.Set();
  finished.done.Wait();
  EXPECT_EQ(owner.runs.load(), 2);
}

TEST_F(ThreadedMemberFunctionJobTest, RefusesToLaunchWithoutMethodOrObject) {
  Owner owner;
  MemberFunctionJob<Owner> noMethod(nullptr);
  MemberFunctionJob<Owner> job(&Owner::Run);
  Tolm::ClearLastError();
  EXPECT_FALSE(noMethod.Launch(&owner));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::BadParameter));
  Tolm::ClearLastError();
  EXPECT_FALSE(job.Launch(nullptr));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::BadParameter));
  EXPECT_EQ(owner.runs.load(), 0);
}

TEST(MemberFunctionJobTest, LaunchFailsWhileTheSchedulerIsStopped) {
  ASSERT_FALSE(Tessal::Scheduler::IsRunning());
  Owner owner;
  MemberFunctionJob<Owner> job(&Owner::Run);
  EXPECT_EQ(job.GetQueue(), nullptr);
  EXPECT_FALSE(job.Launch(&owner));
  EXPECT_FALSE(job.IsQueued());
}

}  // namespace MemberFunctionJobTestFile
