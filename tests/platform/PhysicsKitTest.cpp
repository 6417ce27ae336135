#include <gtest/gtest.h>

#include <thread>

#include "platform/physics/PhysicsKit.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PhysicsKitTestFile {

class CountingKit final : public Platform::PhysicsKit {
 public:
  const char* GetName() const override { return "counting"; }
  bool Init() override { return true; }
  void Step(float) override {}
  void Shutdown() override {}
  uint32_t GetBodyCount() const override { return 0; }
  bool refuse = false;
  int ownShutdowns = 0;

 protected:
  bool OnInitThread(uint32_t) override { return !refuse; }
  void OnShutdownThread() override { ++ownShutdowns; }
};

TEST(ThreadedPhysicsKitTest, EachThreadIsSetUpOnceAndShutDownOnlyByTheKitThatSetItUp) {
  CountingKit a, b;
  EXPECT_FALSE(a.ShutdownThread());  // never set up
  EXPECT_TRUE(a.InitThread(4096));
  EXPECT_EQ(Platform::PhysicsKit::GetThreadScratch(), 4096u);
  EXPECT_FALSE(a.InitThread(8192));  // set up already
  EXPECT_FALSE(b.InitThread(8192));  // by another kit
  EXPECT_FALSE(b.ShutdownThread());
  std::thread([&] { EXPECT_TRUE(a.InitThread(16)); EXPECT_TRUE(a.ShutdownThread()); }).join();
  EXPECT_EQ(a.GetThreadCount(), 1u);
  EXPECT_TRUE(a.ShutdownThread());
  EXPECT_EQ(a.GetThreadCount(), 0u);
  EXPECT_EQ(a.ownShutdowns, 2);
  EXPECT_EQ(b.ownShutdowns, 0);
  EXPECT_EQ(Platform::PhysicsKit::GetThreadScratch(), 0u);

  a.refuse = true;  // the backend refuses: the thread stays free for another kit
  EXPECT_FALSE(a.InitThread(4096));
  EXPECT_TRUE(b.InitThread(4096));
  EXPECT_TRUE(b.ShutdownThread());
}

TEST(ThreadedPhysicsKitTest, TheNullBackendSetsUpThreadsToo) {
  Platform::PhysicsKit& kit = Platform::GetPhysicsKit();
  EXPECT_STREQ(kit.GetName(), "null");
  const uint32_t before = kit.GetThreadCount();
  EXPECT_TRUE(kit.InitThread(65536));
  EXPECT_EQ(kit.GetThreadCount(), before + 1);
  EXPECT_TRUE(kit.ShutdownThread());
  EXPECT_EQ(kit.GetThreadCount(), before);
}

}  // namespace PhysicsKitTestFile
