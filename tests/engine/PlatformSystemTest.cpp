#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/FrameClock.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/core/frame/PlatformSystem.h"
#include "engine/core/frame/SysMetrics.h"
#include "engine/managed/ObjectManager.h"
#include "system/handles/HandleManager.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PlatformSystemTestFile {

std::vector<std::string> g_log;
bool g_network = false;
bool g_sessionKeepsRunning = false;

PlatformSystem::Services LoggingServices() {
  PlatformSystem::Services s;
  s.fadeAllSounds = [](float seconds, bool in) {
    g_log.push_back(std::string(in ? "fade-in " : "fade-out ") + (seconds == 0.0f ? "now" : "timed"));
  };
  s.pauseMix = [] { g_log.push_back("mix"); };
  s.postPrePause = [](bool begin, bool skipped) {
    g_log.push_back(std::string("event ") + (begin ? "begin" : "end") + (skipped ? " skipped" : ""));
  };
  s.sessionKeepsRunning = [] { return g_sessionKeepsRunning; };
  s.networkLost = [] { g_log.push_back("lost"); };
  s.networkFound = [] { g_log.push_back("found"); };
  s.dispatchMessage = [](const PlatformSystem::MessageRequest& r) {
    g_log.push_back("message " + std::to_string(r.textIds[0][0]));
  };
  s.requestReturnToMenu = [] {
    g_log.push_back("menu?");
    return true;
  };
  s.cancelPendingWork = [] { g_log.push_back("cancel"); };
  s.isNetworkAlive = [] { return g_network; };
  return s;
}

class PlatformSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_network = false;
    g_sessionKeepsRunning = false;
    PauseRequests::Clear();
    FrameClock::Reset();
    ASSERT_TRUE(FrameClock::SetFrameTime(100.0f));
    PlatformSystem::SetServices(LoggingServices());
  }
  void TearDown() override {
    PlatformSystem::SetServices({});
    HandleManager::Instance().ProcessDestructionQueue();
    PauseRequests::Clear();
    FrameClock::Reset();
  }
  // One frame: the clock moves 100 ms unless the game is paused, then the frame update.
  void Frame(PlatformSystem& system) {
    if (PauseRequests::IsEmpty() && (!PauseManager::GetInstance() || PauseManager::GetInstance()->GetCountingPauses() == 0))
      FrameClock::Advance();
    if (PauseManager* pauses = PauseManager::GetInstance()) pauses->Update();
    system.FrameUpdate();
  }
  std::vector<std::string> TakeLog() {
    std::vector<std::string> out;
    out.swap(g_log);
    return out;
  }

  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
};

using Log = std::vector<std::string>;

TEST_F(PlatformSystemTest, NothingRunsUntilActivatedThenNetworkChangesAreAnnounced) {
  PlatformSystem system;
  EXPECT_EQ(PlatformSystem::GetInstance(), &system);
  g_network = true;
  system.SetPauseWanted(true);
  Frame(system);
  EXPECT_TRUE(TakeLog().empty());
  system.SetPauseWanted(false);

  system.Activate();
  const struct {
    bool network;
    Log expected;
  } steps[] = {{true, {"found"}}, {true, {}}, {false, {"lost"}}, {false, {}}, {true, {"found"}}};
  for (const auto& step : steps) {
    g_network = step.network;
    Frame(system);
    EXPECT_EQ(TakeLog(), step.expected);
  }
}

// A request cleared before the fade-out ends still passes through the held state: the pause is
// taken for at least a frame and released; the game clock stands still while it is held.
TEST_F(PlatformSystemTest, FadeOutHoldAndFadeInTakeAndReleaseThePause) {
  auto* pauses = static_cast<PauseManager*>(PauseManager::s_descriptor.create(0, nullptr));
  ASSERT_NE(pauses, nullptr);
  {
    PlatformSystem system;
    system.LinkPauseCallbacks();
    system.Activate();
    system.SetFadeTime(0.25f);  // three frames of 100 ms
    PlatformSystem::SetPauseSensitiveFlag(true);

    system.SetPauseWanted(true);
    Frame(system);
    EXPECT_EQ(system.GetFadeState(), PlatformSystem::FadingOut);
    EXPECT_EQ(TakeLog(), (Log{"fade-out timed", "mix", "event begin"}));
    system.SetPauseWanted(false);  // cleared while fading out
    Frame(system);
    Frame(system);
    EXPECT_EQ(system.GetFadeState(), PlatformSystem::FadingOut);
    Frame(system);
    EXPECT_EQ(system.GetFadeState(), PlatformSystem::Held);
    EXPECT_TRUE(system.HoldsPauseRequest());
    EXPECT_TRUE(pauses->IsPauseHeld());
    Frame(system);  // the manager's update starts the held pause: the paused signal
    EXPECT_FALSE(PlatformSystem::GetPauseSensitiveFlag());
    EXPECT_EQ(system.GetFadeState(), PlatformSystem::FadingIn);
    EXPECT_FALSE(system.HoldsPauseRequest());
    EXPECT_FALSE(pauses->IsPauseHeld());
    EXPECT_EQ(TakeLog(), (Log{"event end", "fade-in timed", "mix"}));
    for (int i = 0; i < 5; ++i) Frame(system);  // the pause counts until the update after its release
    EXPECT_EQ(system.GetFadeState(), PlatformSystem::FadeIdle);
    EXPECT_TRUE(PlatformSystem::GetPauseSensitiveFlag());  // restored on resume
    EXPECT_TRUE(TakeLog().empty());
  }
  DestroyManagedObject(pauses);
}

TEST_F(PlatformSystemTest, SkipEndsTheFadeAtOnceAndARunningSessionTakesNoPause) {
  PlatformSystem system;  // no pause manager: the request stands in the engine's list
  system.Activate();
  g_sessionKeepsRunning = false;
  system.SetPauseWanted(true);
  Frame(system);
  TakeLog();
  system.SkipFade();
  Frame(system);
  EXPECT_EQ(system.GetFadeState(), PlatformSystem::Held);
  EXPECT_EQ(TakeLog(), (Log{"event begin skipped", "fade-out now", "mix"}));
  EXPECT_FALSE(PauseRequests::IsEmpty());
  system.SetPauseWanted(false);
  Frame(system);
  EXPECT_TRUE(PauseRequests::IsEmpty());

  PlatformSystem online;
  online.Activate();
  g_sessionKeepsRunning = true;
  online.SetPauseWanted(true);
  online.SkipFade();
  Frame(online);
  Frame(online);
  EXPECT_EQ(online.GetFadeState(), PlatformSystem::Held);
  EXPECT_TRUE(PauseRequests::IsEmpty());
  EXPECT_FALSE(online.HoldsPauseRequest());
}

TEST_F(PlatformSystemTest, OneSystemMessageAtATimeAndThePrimaryPad) {
  PlatformSystem system;
  const uint32_t a[3][2] = {{11, 1}, {12, 1}, {13, 1}};
  const uint32_t b[3][2] = {{21, 2}, {22, 2}, {23, 2}};
  system.SetMessageTexts(0, a);
  system.SetMessageTexts(1, b);
  EXPECT_FALSE(system.ShowSystemMessageA(true));
  EXPECT_TRUE(system.ShowSystemMessageA(false));
  EXPECT_FALSE(system.ShowSystemMessageA(false));
  EXPECT_FALSE(system.ShowSystemMessageB());
  system.OnMessageClosed();
  EXPECT_TRUE(system.ShowSystemMessageB());
  EXPECT_EQ(TakeLog(), (Log{"message 11", "menu?", "cancel", "message 21"}));

  struct Notified : PlatformSystem {
    int changes = 0;
    void OnPrimaryPadChanged() override { ++changes; }
  } pads;
  EXPECT_FALSE(pads.HasPrimaryPad());
  pads.SetPrimaryPad(2);
  pads.SetPrimaryPad(2);
  EXPECT_EQ(pads.changes, 1);
  EXPECT_TRUE(pads.HasPrimaryPad());
  pads.ResetPrimaryPad();
  EXPECT_EQ(pads.GetPrimaryPad(), 0u);
}

std::vector<std::string> g_audio;

struct Recorder final : SysMetrics::Observer {
  void OnAudioBlock(const void*, uint32_t count) override { counts.push_back(count); }
  std::vector<uint32_t> counts;
};

TEST(SysMetricsTest, TheRelayIsRegisteredWhileObserversExist) {
  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  g_audio.clear();
  SysMetrics::AudioHooks hooks;
  hooks.registerRelay = [](SysMetrics::Relay) { g_audio.push_back("register"); };
  hooks.unregisterRelay = [](SysMetrics::Relay) { g_audio.push_back("unregister"); };
  SysMetrics::SetAudioHooks(hooks);
  auto* metrics = static_cast<SysMetrics*>(SysMetrics::s_descriptor.create(0, nullptr));
  ASSERT_NE(metrics, nullptr);
  EXPECT_EQ(SysMetrics::GetInstance(), metrics);
  Recorder first, second;
  EXPECT_TRUE(metrics->AddObserver(&first));
  EXPECT_FALSE(metrics->AddObserver(&first));
  EXPECT_TRUE(metrics->AddObserver(&second));
  SysMetrics::RelayBlock(nullptr, 256);
  EXPECT_EQ(first.counts, (std::vector<uint32_t>{512}));
  EXPECT_TRUE(metrics->RemoveObserver(&first));
  EXPECT_TRUE(metrics->RemoveObserver(&second));
  EXPECT_FALSE(metrics->RemoveObserver(&second));
  EXPECT_TRUE(metrics->AddObserver(&first));  // registered again
  EXPECT_EQ(g_audio, (std::vector<std::string>{"register", "unregister", "register"}));
  DestroyManagedObject(metrics);
  EXPECT_EQ(SysMetrics::GetInstance(), nullptr);
  EXPECT_EQ(g_audio.back(), "unregister");
  SysMetrics::SetAudioHooks({});
}

}  // namespace PlatformSystemTestFile
