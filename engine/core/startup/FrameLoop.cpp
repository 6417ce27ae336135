#include "engine/core/startup/FrameLoop.h"

#include <atomic>

#include "engine/core/Engine.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/frame/FrameScheduler.h"
#include "runtime/tolm/logging/Debug.h"

namespace FrameLoop {

namespace {
FrameLoop::Hook g_start = nullptr;
FrameLoop::Hook g_frame = nullptr;
void* g_context = nullptr;
std::atomic<bool> g_running{false};
std::atomic<bool> g_started{false};
uint64_t g_framesAtStart = 0;
std::atomic<bool> g_insideWorldStep{false};
uint32_t g_periodMs = 33;

// The end-of-frame hook (main task 23): the start-up code's frame hook.
void EndOfFrame(void*) {
  if (g_frame) g_frame(g_context);
}
}  // namespace

void SetHooks(Hook start, Hook frame, void* context) {
  g_start = start;
  g_frame = frame;
  g_context = context;
}

bool StartFrameLoop() {
  g_started.store(false);
  if (EngineFrameState* state = EngineFrameState::GetInstance()) {
    state->SetFlag(EngineFrameState::FlagStopRequested, false);
    state->SetFlag(EngineFrameState::FlagLoopRunning, true);
  }
  g_running.store(true);
  if (g_start) g_start(g_context);
  Engine* engine = Engine::GetInstance();
  FrameScheduler* scheduler = FrameScheduler::GetInstance();
  if (!engine || !scheduler) {
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "FrameLoop: no engine object or frame scheduler to run frames\n");
    return false;
  }
  FrameEngineHooks hooks = scheduler->GetEngineHooks();
  hooks.endOfFrame = &EndOfFrame;
  scheduler->SetEngineHooks(hooks);
  g_framesAtStart = scheduler->GetCompletedFrames();
  const bool started = scheduler->StartMainGraph(engine);
  g_started.store(started);
  return started;
}

void RequestFrameLoopStop() {
  if (EngineFrameState* state = EngineFrameState::GetInstance())
    state->SetFlag(EngineFrameState::FlagStopRequested, true);
  if (FrameScheduler* scheduler = FrameScheduler::GetInstance()) scheduler->RequestStop();
}

uint64_t WaitFrameLoopEnd() {
  uint64_t frames = 0;
  FrameScheduler* scheduler = FrameScheduler::GetInstance();
  if (g_started.load() && scheduler) {
    scheduler->WaitMainGraph();
    frames = scheduler->GetCompletedFrames() - g_framesAtStart;
  }
  g_started.store(false);
  g_running.store(false);
  if (EngineFrameState* state = EngineFrameState::GetInstance())
    state->SetFlag(EngineFrameState::FlagLoopRunning, false);
  return frames;
}

bool IsRunning() { return g_running.load(); }

void SetInsideWorldStep(bool inside) { g_insideWorldStep.store(inside, std::memory_order_release); }
bool IsInsideWorldStep() { return g_insideWorldStep.load(std::memory_order_acquire); }

void SetFramePeriodMs(uint32_t milliseconds) { g_periodMs = milliseconds; }

}  // namespace FrameLoop
