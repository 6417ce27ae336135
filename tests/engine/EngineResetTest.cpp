#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/EngineReset.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/reflection/StringId.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace EngineResetTestFile {

std::vector<std::string> g_log;
EngineCommandQueue* g_commands = nullptr;

void Log(const char* what) { g_log.emplace_back(what); }
void PostLogged() {
  g_commands->PostCall(0, 0, 0, [](const uint64_t*, uint64_t) { Log("cmd"); });
}

// Every step logs itself; the last manager step posts a command, which must run before the done
// signal fires.
class EngineResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_commands = &commands_;
    saved_ = EngineReset::GetParts();
    EngineReset::Parts parts;
    parts.missionReset = [] { Log("mission"); };
    parts.missionResetStart = [] { Log("missionStart"); };
    parts.missionResetEnd = [] { Log("missionEnd"); };
    parts.worlds = [](EngineReset::WorldPhase p) { g_log.push_back("world" + std::to_string(static_cast<int>(p))); };
    parts.objectModifiers = [] { Log("modifiers"); };
    parts.aiManagersUpdate = [] { Log("aiUpdate"); };
    parts.sound = [] { Log("sound"); };
    parts.camera = [] { Log("camera"); };
    parts.graphs = [] { Log("graphs"); };
    parts.menus = [] { Log("menus"); };
    parts.padClaims = [] { Log("pads"); };
    parts.gameManagers = [] { Log("game"); };
    parts.aiManagersReset = [] {
      Log("aiReset");
      PostLogged();
    };
    EngineReset::SetParts(parts);
    signals_.Hook(EngineSignals::ResetDone, [](void*, uint64_t) { Log("done"); }, nullptr);
  }
  void TearDown() override {
    EngineReset::SetParts(saved_);
    EngineReset::InstallOnline(nullptr);
    EngineReset::ForgetNetworkCameraType();
    commands_.Clear();
    g_commands = nullptr;
  }
  bool Run(uint32_t mask) {
    const bool ran = EngineReset::Run(mask, state_, commands_, &signals_);
    if (ran) state_.LeaveEnginePause();
    return ran;
  }

  EngineFrameState state_;
  EngineCommandQueue commands_;
  EngineSignals signals_;
  EngineReset::Parts saved_;
};

TEST_F(EngineResetTest, StepsRunInTheirFixedOrderAndOnlyTheMaskedOptionalParts) {
  using V = std::vector<std::string>;
  struct Case {
    uint32_t mask;
    V expected;
  } cases[] = {
      {0, {}},  // no request: nothing runs, not even the flushes
      {EngineReset::Sound, {"cmd", "modifiers", "aiUpdate", "sound", "pads", "game", "aiReset", "cmd", "done"}},
      // Bit 1 clear: no world phase, the command queue is still flushed.
      {EngineReset::Camera | EngineReset::Menus,
       {"cmd", "modifiers", "aiUpdate", "camera", "menus", "pads", "game", "aiReset", "cmd", "done"}},
      {0xFFFFFF80u, {"cmd", "modifiers", "aiUpdate", "pads", "game", "aiReset", "cmd", "done"}},  // bits 7-31
      {0xFFFFFFFFu,
       {"cmd", "mission", "world0", "modifiers", "aiUpdate", "sound", "camera", "graphs", "menus", "pads", "game",
        "world1", "missionStart", "world2", "missionEnd", "aiReset", "cmd", "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    g_log.clear();
    PostLogged();
    EXPECT_EQ(Run(c.mask), c.mask != 0);
    if (c.mask == 0) {
      EXPECT_TRUE(g_log.empty());
      commands_.Clear();
      continue;
    }
    EXPECT_EQ(g_log, c.expected);
    EXPECT_FALSE(state_.IsResetting());
  }
}

TEST_F(EngineResetTest, ResettingIsSetWhileTheManagersResetAndClearedBeforeTheSaveIsApplied) {
  static EngineFrameState* state = nullptr;
  static std::vector<int> seen;
  state = &state_;
  seen.clear();
  EngineReset::Parts parts = EngineReset::GetParts();
  parts.sound = [] { seen.push_back(state->IsResetting()); };
  parts.missionResetEnd = [] { seen.push_back(state->IsResetting()); };
  EngineReset::SetParts(parts);
  ASSERT_TRUE(Run(EngineReset::Sound | EngineReset::Missions));
  EXPECT_EQ(seen, (std::vector<int>{1, 0}));
}

// The online layer: every call inside the replication guard; the camera type registered once.
struct RecordingOnline final : EngineReset::Online {
  std::vector<std::string> calls;
  int32_t nextId = 7;
  bool locked = false;
  void Note(const char* what) { calls.push_back(std::string(what) + (locked ? "" : "(unguarded)")); }
  void LockReplication() override { locked = true; }
  void UnlockReplication() override { locked = false; }
  void ClearRequests() override { Note("clear"); }
  void BroadcastResetEvent() override { Note("broadcast"); }
  void StopReplication() override { Note("stop"); }
  void UpdateReplication() override { Note("update"); }
  int32_t RegisterNetworkCameraType(uint32_t id) override {
    calls.push_back("register " + std::to_string(id));
    return nextId;
  }
};

TEST_F(EngineResetTest, OnlineStepRunsGuardedAndRegistersTheNetworkCameraTypeOnce) {
  const std::string registerCall = "register " + std::to_string(StringId("Vortagen.NetworkCameraType"));
  RecordingOnline online;
  EngineReset::InstallOnline(&online);
  ASSERT_TRUE(Run(EngineReset::Sound));  // not dirty: no camera type work
  EXPECT_EQ(online.calls, (std::vector<std::string>{"clear", "broadcast", "stop", "update"}));
  EXPECT_EQ(EngineReset::GetNetworkCameraStringId(), 0u);

  online.calls.clear();
  EngineReset::MarkNetworkCameraTypeDirty();
  ASSERT_TRUE(Run(EngineReset::Sound));
  EXPECT_EQ(online.calls, (std::vector<std::string>{"clear", "broadcast", "stop", "update", registerCall}));
  EXPECT_EQ(EngineReset::GetNetworkCameraTypeId(), 7);

  // Registered already: the string id is set again, nothing is registered a second time.
  online.calls.clear();
  EngineReset::MarkNetworkCameraTypeDirty();
  ASSERT_TRUE(Run(EngineReset::Sound));
  EXPECT_EQ(online.calls.size(), 4u);
  EXPECT_EQ(EngineReset::GetNetworkCameraStringId(), StringId("Vortagen.NetworkCameraType"));
  EXPECT_EQ(EngineReset::GetNetworkCameraTypeId(), 7);
}

TEST_F(EngineResetTest, CameraTypeWaitsDirtyUntilAnOnlineLayerCanRegisterIt) {
  EngineReset::MarkNetworkCameraTypeDirty();
  ASSERT_TRUE(Run(EngineReset::Sound));  // no online layer: the id is set, nothing registered
  EXPECT_EQ(EngineReset::GetNetworkCameraStringId(), StringId("Vortagen.NetworkCameraType"));
  EXPECT_EQ(EngineReset::GetNetworkCameraTypeId(), -1);

  RecordingOnline online;
  online.nextId = -1;  // the replication settings refuse it: tried again at the next dirty reset
  EngineReset::InstallOnline(&online);
  EngineReset::MarkNetworkCameraTypeDirty();
  ASSERT_TRUE(Run(EngineReset::Sound));
  online.nextId = 3;
  EngineReset::MarkNetworkCameraTypeDirty();
  ASSERT_TRUE(Run(EngineReset::Sound));
  EXPECT_EQ(std::count_if(online.calls.begin(), online.calls.end(),
                          [](const std::string& c) { return c.rfind("register", 0) == 0; }),
            2);
  EXPECT_EQ(EngineReset::GetNetworkCameraTypeId(), 3);
}

}  // namespace EngineResetTestFile
