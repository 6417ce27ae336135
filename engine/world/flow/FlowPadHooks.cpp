#include "engine/world/flow/FlowPadHooks.h"

#include "engine/core/pads/Pad.h"
#include "engine/core/pads/PadManager.h"
#include "engine/world/flow/WorldLoadingFlow.h"
#include "runtime/tolm/threads/Sync.h"

namespace {

bool ReadPadState(uint32_t slot, uint32_t* state) {
  PadManager* pads = PadManager::GetInstance();
  if (!pads || !state) return false;
  Tolm::ScopedLock guard(&pads->GetPadLock());
  const Pad* pad = pads->GetPad(slot);
  if (!pad) return false;
  *state = pad->GetOwner();
  return true;
}

void WritePadState(uint32_t slot, uint32_t state) {
  PadManager* pads = PadManager::GetInstance();
  if (!pads) return;
  Tolm::ScopedLock guard(&pads->GetPadLock());
  Pad* pad = pads->GetPad(slot);
  if (!pad) return;
  if (state == GameFlowServices::kPadBlocked) {
    pad->Capture(GameFlowServices::kPadBlocked);
  } else if (state == 0) {
    // Every level the flow holds; a capture of another owner is not the flow's to end.
    while (pad->Release(GameFlowServices::kPadBlocked)) {
    }
  }
}

}  // namespace

namespace FlowPadHooks {

void Install() {
  GameFlowHooks hooks = GetGameFlowHooks();
  hooks.readPadState = &ReadPadState;
  hooks.writePadState = &WritePadState;
  SetGameFlowHooks(hooks);
}

}  // namespace FlowPadHooks
