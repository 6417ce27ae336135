#include "engine/core/engine/EngineReset.h"

#include <atomic>

#include "engine/core/Engine.h"
#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/core/pads/PadInputClaims.h"
#include "engine/reflection/StringId.h"
#include "system/handles/HandleManager.h"

namespace {
EngineReset::Parts g_parts;
std::atomic<EngineReset::Online*> g_online{nullptr};

// The network camera type; written by the reset on the frame thread, marked dirty from anywhere.
std::atomic<bool> g_cameraTypeDirty{false};
std::atomic<uint32_t> g_cameraStringId{0};
std::atomic<int32_t> g_cameraTypeId{-1};

// Advance, publish the pending handles, run: what a later step posts finds its objects.
void Flush(EngineCommandQueue& commands) {
  commands.Publish();
  HandleManager::Instance().ProcessDestructionQueue();
  commands.Execute();
}

void Call(void (*step)()) {
  if (step) step();
}

void ResetOnline() {
  if (EngineReset::Online* online = g_online.load(std::memory_order_acquire)) {
    for (void (EngineReset::Online::*call)() : {&EngineReset::Online::ClearRequests,
                                                &EngineReset::Online::BroadcastResetEvent,
                                                &EngineReset::Online::StopReplication,
                                                &EngineReset::Online::UpdateReplication}) {
      online->LockReplication();
      (online->*call)();
      online->UnlockReplication();
    }
  }
  if (!g_cameraTypeDirty.load(std::memory_order_acquire)) return;
  g_cameraStringId.store(StringId(EngineReset::kNetworkCameraType), std::memory_order_release);
  if (g_cameraTypeId.load(std::memory_order_acquire) == -1)
    if (EngineReset::Online* online = g_online.load(std::memory_order_acquire))
      g_cameraTypeId.store(online->RegisterNetworkCameraType(g_cameraStringId.load()), std::memory_order_release);
  g_cameraTypeDirty.store(false, std::memory_order_release);
}
}  // namespace

void EngineReset::SetParts(const Parts& parts) { g_parts = parts; }
EngineReset::Parts EngineReset::GetParts() { return g_parts; }

void EngineReset::InstallOnline(Online* online) { g_online.store(online, std::memory_order_release); }
void EngineReset::MarkNetworkCameraTypeDirty() { g_cameraTypeDirty.store(true, std::memory_order_release); }
uint32_t EngineReset::GetNetworkCameraStringId() { return g_cameraStringId.load(std::memory_order_acquire); }
int32_t EngineReset::GetNetworkCameraTypeId() { return g_cameraTypeId.load(std::memory_order_acquire); }
void EngineReset::ForgetNetworkCameraType() {
  g_cameraTypeDirty.store(false);
  g_cameraStringId.store(0);
  g_cameraTypeId.store(-1);
}

bool EngineReset::Run(uint32_t mask, EngineFrameState& state, EngineCommandQueue& commands, EngineSignals* signals) {
  if (mask == 0) return false;
  const Parts parts = g_parts;
  Flush(commands);
  state.SetResetting(true);
  if (mask & Missions) Call(parts.missionReset);
  Flush(commands);
  if (mask & Worlds) {
    if (parts.worlds) parts.worlds(WorldPhase::Deactivate);
    Flush(commands);
  }
  Call(parts.objectModifiers);
  Call(parts.aiManagersUpdate);
  if (mask & Sound) Call(parts.sound);
  if (mask & Camera) Call(parts.camera);
  if (mask & Graphs) Call(parts.graphs);
  if (mask & Menus) Call(parts.menus);
  if (mask & Pauses)
    if (PauseManager* pauses = PauseManager::GetInstance()) pauses->EndAll();
  if (parts.padClaims)
    parts.padClaims();
  else if (PadInputClaims* claims = PadInputClaims::GetInstance())
    claims->Reset();
  Call(parts.gameManagers);
  state.ResetTimeScale();
  if ((mask & Worlds) && parts.worlds) parts.worlds(WorldPhase::Reset);
  if (mask & Missions) Call(parts.missionResetStart);
  ResetOnline();
  state.SetResetting(false);
  // A loaded save goes into the live objects before the worlds come back from them.
  Engine::SaveGame::ApplyLoadedSaveGame();
  Engine::SaveGame::ClearLoadRequest();
  if ((mask & Worlds) && parts.worlds) parts.worlds(WorldPhase::Activate);
  if (mask & Missions) Call(parts.missionResetEnd);
  Call(parts.aiManagersReset);
  Flush(commands);
  if (signals) signals->Fire(EngineSignals::ResetDone);
  state.EnterEnginePause();
  return true;
}
