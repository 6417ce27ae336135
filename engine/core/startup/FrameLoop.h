#pragma once
// The frame loop as the process entry drives it: the frame scheduler's main graph runs the frames
// on the job workers; the calling thread only starts the loop and waits for its last frame. The
// frame hook is the end-of-frame hook (the main graph's last task calls it each frame, on a
// worker); it may request the stop, and the frame that sees the stop bit is the last.
#include <cstdint>

namespace FrameLoop {

using Hook = void (*)(void* context);

// The start hook runs once when the loop starts (on the starting thread); the frame hook once at
// the end of every frame.
void SetHooks(Hook start, Hook frame, void* context);
// Clears the stop bit, sets the running flag and launches the main graph. False (nothing runs; the
// reason is logged) without an engine object and frame scheduler or when the graphs cannot run.
bool StartFrameLoop();
void RequestFrameLoopStop();
// Waits until the frame that saw the stop bit has completed, clears the running flag and returns
// the frames run since StartFrameLoop (0 when the loop did not start).
uint64_t WaitFrameLoopEnd();
bool IsRunning();

// Set for the whole of start-up; the frame steps set and restore it themselves.
void SetInsideWorldStep(bool inside);
bool IsInsideWorldStep();

// Kept for callers of the former loop on the calling thread: frame pacing is the engine step's
// regulation now, so the value is only stored.
void SetFramePeriodMs(uint32_t milliseconds);

}  // namespace FrameLoop
