#include "engine/core/Engine.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <string>
#include <vector>

#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/core/tasks/EngineThread.h"
#include "engine/memory/FreeMemory.h"
#include "engine/streams/DataSource.h"
#include "system/AllocatorSelector.h"
#include "system/handles/HandleManager.h"

namespace EngineTestFile {

struct Event {
  EngineSystem system;
  bool up;
};

void Record(EngineSystem system, bool up, void* context) {
  static_cast<std::vector<Event>*>(context)->push_back({system, up});
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { Engine::SetSystemObserver(&Record, &events_); }
  void TearDown() override {
    while (Engine::IsInitialised()) Engine::Shutdown();
    // Shutdown leaves the process's handle manager shut; the suites after this one use it.
    HandleManager::Instance().Reopen();
    Engine::SetSystemObserver(nullptr, nullptr);
    std::fesetround(FE_TONEAREST);
  }
  std::vector<Event> events_;
};

// The systems come up in their order and go down in exactly the reverse; nested pairs only count.
TEST_F(EngineTest, SystemsComeUpInOrderOnceAndGoDownInReverse) {
  ASSERT_FALSE(Engine::IsInitialised());
  Engine::Init();
  ASSERT_EQ(Engine::GetSystemsUp(), static_cast<uint32_t>(EngineSystem_Count));
  Engine::Init();  // nested: counted only
  EXPECT_EQ(Engine::GetStartCount(), 2);
  ASSERT_EQ(events_.size(), static_cast<size_t>(EngineSystem_Count));
  for (uint32_t i = 0; i < EngineSystem_Count; ++i) {
    EXPECT_EQ(events_[i].system, i);
    EXPECT_TRUE(events_[i].up);
  }
  EXPECT_NE(ClassManager::GetInstance(), nullptr);
  EXPECT_NE(ObjectManager::GetInstance(), nullptr);
  EXPECT_NE(GetDataSource(), nullptr);
  EXPECT_EQ(GetAllocatorSelector(), &FreeMemory::SelectAllocator);

  Engine::Shutdown();  // the nested one: nothing goes down
  EXPECT_TRUE(Engine::IsInitialised());
  EXPECT_EQ(events_.size(), static_cast<size_t>(EngineSystem_Count));
  EXPECT_NE(ObjectManager::GetInstance(), nullptr);

  Engine::Shutdown();
  EXPECT_FALSE(Engine::IsInitialised());
  ASSERT_EQ(events_.size(), 2u * EngineSystem_Count);
  for (uint32_t i = 0; i < EngineSystem_Count; ++i) {
    const Event& down = events_[EngineSystem_Count + i];
    EXPECT_EQ(down.system, EngineSystem_Count - 1 - i);
    EXPECT_FALSE(down.up);
  }
  EXPECT_EQ(ClassManager::GetInstance(), nullptr);
  EXPECT_EQ(ObjectManager::GetInstance(), nullptr);
  EXPECT_EQ(GetAllocatorSelector(), nullptr);
  EXPECT_FALSE(FreeMemory::IsInitialized());

  Engine::Shutdown();  // unmatched: harmless
  EXPECT_EQ(Engine::GetStartCount(), 0);
}

// A second start-up after a full shutdown brings everything up again.
TEST_F(EngineTest, RestartsAfterFullShutdown) {
  Engine::Init();
  Engine::Shutdown();
  Engine::Init();
  EXPECT_EQ(Engine::GetSystemsUp(), static_cast<uint32_t>(EngineSystem_Count));
  EXPECT_NE(ObjectManager::GetInstance(), nullptr);
  Engine::Shutdown();
  EXPECT_EQ(events_.size(), 4u * EngineSystem_Count);
}

TEST(EngineInitParamsTest, DefaultsAndSwitchConversions) {
  const EngineInitParams params;
  EXPECT_EQ(params.debugFreeQueueSize, 2u * 1024 * 1024);
  EXPECT_EQ(params.debugFreeQueueMaxAlloc, 100u * 1024);
  EXPECT_EQ(params.assertionMode, 0u);
  EXPECT_EQ(params.flags, EngineInitParams::kFlagFileLog);  // only file logging
  EXPECT_EQ(EngineInitParams::FreeQueueSizeFromMiB(8), 8388608u);
  EXPECT_EQ(EngineInitParams::FreeQueueMaxAllocFromKiB(64), 65536u);
}

// Start-up keeps the reserved exit-hook slots taken, with no function, so no later registration
// gets them.
TEST_F(EngineTest, ReservedExitHookSlotsAreTaken) {
  Engine::Init();
  for (uint32_t slot : {0u, 6u, 7u, 11u}) EXPECT_FALSE(RegisterThreadExitHook(slot, [] {})) << slot;
  Engine::Shutdown();
}

// The engine's floating-point mode rounds to nearest with every exception masked: under round
// toward zero a third times three is not one, and libm's results drift.
TEST_F(EngineTest, FloatingPointModeIsRoundToNearestWithExceptionsMasked) {
  std::fesetround(FE_TOWARDZERO);
  feenableexcept(FE_DIVBYZERO);
  Engine::Init();
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(fegetexcept(), 0);
  volatile double third = 1.0 / 3.0;
  EXPECT_EQ(third * 3.0, 1.0);
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isinf(1.0 / zero));  // masked: no trap
  Engine::Shutdown();
}

TEST(EngineAccessorsTest, TextKeepsSixtyThreeCharacters) {
  const std::string longText(100, 'x');
  Engine::SetText(longText.c_str());
  EXPECT_EQ(std::string(Engine::GetText()), std::string(63, 'x'));
  Engine::SetText(nullptr);
  EXPECT_STREQ(Engine::GetText(), "");
  Engine::SetValue(3, 7);
  EXPECT_EQ(Engine::GetValue(3), 7u);
  EXPECT_EQ(Engine::GetValue(4), 0u);
}

}  // namespace EngineTestFile
