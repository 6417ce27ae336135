#pragma once
// Frame timing: the regulation of frame time by mode, the game clock's advance, the pause state of
// a frame, the time-scale owner and the reset request word. All timing values live in FrameClock;
// this object keeps only the regulation state. One instance (an Engine member) publishes itself.
#include <atomic>
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"

// The process-wide pause requests: a non-empty list pauses the game. The pause manager's global
// pauses stand in it while they are active; the engine adds its own while it pauses itself. Safe
// from any thread.
namespace PauseRequests {
// A new request's token (never 0).
uint32_t Add();
bool Remove(uint32_t token);
// The request of a keyed owner (a global pause): listed once while active, unlisted when not.
// Returns whether the list changed.
bool Set(const void* key, bool active);
bool IsEmpty();
uint32_t Count();
// Releases every entry (engine teardown).
void Clear();
}  // namespace PauseRequests

class EngineFrameState {
 public:
  static constexpr uint32_t kStepCount = 7;
  static constexpr float kStepRates[kStepCount] = {15.0f, 20.0f, 25.0f, 30.0f, 60.0f, 90.0f, 120.0f};
  static constexpr uint32_t kHistoryCount = 15;

  enum Flag : uint8_t {
    FlagLoopRunning = 1u << 0,
    FlagEnginePaused = 1u << 1,
    FlagGamePaused = 1u << 2,
    FlagStopRequested = 1u << 3,
  };

  enum Mode : uint32_t { ModeFixed = 0, ModeStepped = 1, ModeRealTime = 2, ModeSmoothed = 3, ModeExternal = 4 };

  EngineFrameState();
  ~EngineFrameState();
  EngineFrameState(const EngineFrameState&) = delete;
  EngineFrameState& operator=(const EngineFrameState&) = delete;
  static EngineFrameState* GetInstance();

  // Seams filled by their subsystems: the pause manager's entry update before the pause test
  // (unset: the pause manager's Update when one exists), the playback manager's time scale in
  // mode 4, the loading thread's busy test before a reset.
  struct Hooks {
    void (*updatePauses)() = nullptr;
    float (*playbackTimeScale)() = nullptr;
    bool (*loadingBusy)() = nullptr;
  };
  static void SetHooks(const Hooks& hooks);
  // A reset waits while the loading thread has a request in progress.
  static bool IsLoadingBusy();

  // How the regulation waits for the deadline: sleep until about a millisecond before it, then
  // spin. Tests replace the sleep.
  using Sleeper = void (*)(uint32_t milliseconds, void* context);
  static void SetSleeper(Sleeper sleeper, void* context);

  void SetFrameMode(uint32_t mode) { m_mode = mode; }
  uint32_t GetFrameMode() const { return m_mode; }
  void SetFixedRate(float rate) { m_fixedRate = rate; }
  float GetTimeScale() const { return m_timeScale; }
  bool AcquireTimeScale(uint32_t& token, float scale);
  void ReleaseTimeScale(uint32_t& token);
  void ResetTimeScale();

  uint32_t GetEngineFrames() const { return m_engineFrames; }
  uint32_t GetPresentedFrames() const { return m_presentedFrames; }
  uint32_t GetFrameCounter() const;
  uint64_t GetLastFrameCounterTicks() const { return m_currentCounter - m_previousCounter; }
  uint64_t GetGameTime() const { return m_gameTime; }
  uint64_t GetDeadline() const { return m_deadline; }
  int32_t GetStepIndex() const { return m_stepIndex; }
  uint32_t GetStableFrames() const { return m_stableFrames; }

  // Reset requests: a caller stores a mask (0 = none).
  void RequestReset(uint32_t mask) { m_pendingReset.store(mask, std::memory_order_release); }
  bool IsEngineResetPending() const { return m_pendingReset.load(std::memory_order_acquire) != 0; }
  uint32_t TakePendingReset() { return m_pendingReset.exchange(0, std::memory_order_acq_rel); }
  bool IsResetting() const { return m_resetting.load(std::memory_order_acquire) != 0; }
  void SetResetting(bool on) { m_resetting.store(on ? 1 : 0, std::memory_order_release); }

  uint8_t GetFlags() const { return m_flags.load(std::memory_order_acquire); }
  bool IsEnginePaused() const { return (GetFlags() & FlagEnginePaused) != 0; }
  bool IsGamePaused();
  void EnterEnginePause();
  void LeaveEnginePause();
  void SetFlag(uint8_t flag, bool on);

  // The frame steps this object runs itself.
  void Regulate();
  // Counts the frame, regulates it and, when the game is not paused, advances the game clock.
  // The rest of the engine step (input, reset, world step) is the Engine's.
  void AdvanceFrame();
  // Copies the engine-pause bit into the game-paused bit (first task of a frame).
  void BeginFrame();
  void PresentationTiming();

 private:
  void WaitForDeadline();
  float ChooseDuration(float real);

  uint32_t m_mode = ModeRealTime;
  float m_fixedRate = 30.0f;
  float m_timeScale = 1.0f;
  uint64_t m_currentCounter = 0;
  uint64_t m_previousCounter = 0;
  uint64_t m_deadline = 0;
  uint32_t m_stableFrames = 0;
  float m_steps[kStepCount] = {};
  int32_t m_stepIndex = 6;
  float m_history[kHistoryCount] = {};
  uint8_t m_historyIndex = 0;
  uint32_t m_presentedFrames = 0;
  uint32_t m_engineFrames = 0;
  uint64_t m_presentationCounter = 0;
  uint64_t m_previousPresentationCounter = 0;
  uint64_t m_presentedGameTime = 0;
  uint64_t m_gameTime = 0;  // scaled frame time in units of 10 us
  uint64_t m_gameTimeTwoAgo = 0;
  uint64_t m_gameTimeOneAgo = 0;
  // Enter and leave may come from the command task while the frame's pause test runs: the flag
  // and the token change together under this lock.
  Tolm::CriticalSection m_enginePauseLock;
  uint32_t m_enginePauseToken = 0;
  std::atomic<uint8_t> m_flags{0};
  std::atomic<uint8_t> m_resetting{0};
  std::atomic<uint32_t> m_pendingReset{0};
  uint32_t m_timeScaleOwner = 0;
  int32_t m_timeScaleState = 0;
};
