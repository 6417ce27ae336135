#include "engine/managed/saves/SaveFlowHooks.h"

#include "engine/managed/saves/SaveLoadManager.h"
#include "engine/world/flow/EngineModeHolder.h"
#include "engine/world/flow/WorldLoadingFlow.h"

namespace {

bool IsSavePending() {
  SaveLoadManager* queue = SaveLoadManager::GetInstance();
  return queue && !queue->IsIdle();
}

void CancelSaves() {
  if (SaveLoadManager* queue = SaveLoadManager::GetInstance()) queue->Cancel();
}

}  // namespace

namespace SaveFlowHooks {

void Install() {
  GameFlowHooks flow = GetGameFlowHooks();
  flow.isSavePending = &IsSavePending;
  SetGameFlowHooks(flow);
  EngineModeHolder::PendingWorkHooks work = EngineModeHolder::GetPendingWorkHooks();
  work.cancelSaves = &CancelSaves;
  EngineModeHolder::SetPendingWorkHooks(work);
}

}  // namespace SaveFlowHooks
