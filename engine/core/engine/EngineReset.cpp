#include "engine/core/engine/EngineReset.h"

#include "engine/core/Engine.h"
#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/core/pads/PadInputClaims.h"
#include "system/handles/HandleManager.h"

namespace {
EngineReset::Parts g_parts;

// Advance, publish the pending handles, run: what a later step posts finds its objects.
void Flush(EngineCommandQueue& commands) {
  commands.Publish();
  HandleManager::Instance().ProcessDestructionQueue();
  commands.Execute();
}
}  // namespace

void EngineReset::SetParts(const Parts& parts) { g_parts = parts; }
EngineReset::Parts EngineReset::GetParts() { return g_parts; }

bool EngineReset::Run(uint32_t mask, EngineFrameState& state, EngineCommandQueue& commands, EngineSignals* signals) {
  if (mask == 0) return false;
  const Parts parts = g_parts;
  Flush(commands);
  state.SetResetting(true);
  if ((mask & Missions) && parts.missionReset) parts.missionReset();
  Flush(commands);
  if (mask & Worlds) {
    if (parts.worlds) parts.worlds(WorldPhase::Deactivate);
    Flush(commands);
  }
  if (parts.managers) parts.managers(mask);
  if (mask & Pauses)
    if (PauseManager* pauses = PauseManager::GetInstance()) pauses->EndAll();
  if (parts.padClaims)
    parts.padClaims();
  else if (PadInputClaims* claims = PadInputClaims::GetInstance())
    claims->Reset();
  state.ResetTimeScale();
  if ((mask & Worlds) && parts.worlds) parts.worlds(WorldPhase::Reset);
  if ((mask & Missions) && parts.missionResetStart) parts.missionResetStart();
  if (parts.online) parts.online();
  state.SetResetting(false);
  if (parts.saveGameLoad) parts.saveGameLoad();
  if ((mask & Worlds) && parts.worlds) parts.worlds(WorldPhase::Activate);
  if ((mask & Missions) && parts.missionResetEnd) parts.missionResetEnd();
  Flush(commands);
  if (signals) signals->Fire(EngineSignals::ResetDone);
  state.EnterEnginePause();
  return true;
}
