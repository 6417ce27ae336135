#pragma once
// The platform system object: the primary pad index, network presence, the system message boxes
// and the system-pause fade (fade the sound out, hold a pause while the system pause lasts, fade
// back in). It is bound to lane 3 of the main frame graph, so main task 2 runs its frame update
// each frame. What it asks of the layers above the core (sound, events, menus, the online layer,
// the engine mode) goes through Services, which those layers install; unset services do nothing.
#include <atomic>
#include <cstdint>

#include "engine/core/frame/MainFrameGraph.h"
#include "system/Timer.h"
#include "system/handles/Handle.h"

class PlatformSystem : public MainLaneClient {
 public:
  enum FadeState : uint32_t { FadeIdle = 0, FadingOut = 1, Held = 2, FadingIn = 3 };
  static constexpr uint8_t kNoPad = 255;

  // A system message box: three localised texts, each a pair of 32-bit ids.
  struct MessageRequest {
    uint32_t textIds[3][2] = {};
    PlatformSystem* target = nullptr;
  };

  struct Services {
    // Every sound of the audio engine to silence (fadeIn false) or back to its level over the
    // given seconds (0: at once); the sound manager's pause-mix operation.
    void (*fadeAllSounds)(float seconds, bool fadeIn) = nullptr;
    void (*pauseMix)() = nullptr;
    // A pre-pause event on the engine's pause channel: begin set when the pause begins, skipped
    // only on the event of a skipped fade.
    void (*postPrePause)(bool begin, bool skipped) = nullptr;
    // The game online layer's query on its current session: true keeps the game running.
    bool (*sessionKeepsRunning)() = nullptr;
    // The online manager's network-lost and network-found delegate lists.
    void (*networkLost)() = nullptr;
    void (*networkFound)() = nullptr;
    // The menu manager's event dispatch of a message-box request.
    void (*dispatchMessage)(const MessageRequest& request) = nullptr;
    // The engine mode: return to the menu (true when it will), and cancel its pending work.
    bool (*requestReturnToMenu)() = nullptr;
    void (*cancelPendingWork)() = nullptr;
    // The operating system's network query (default: a non-loopback interface is up).
    bool (*isNetworkAlive)() = nullptr;
  };
  static void SetServices(const Services& services);

  // Binds itself to lane 3 of the main graph (when a frame scheduler exists) and publishes itself.
  PlatformSystem();
  // Withdraws itself, unbinds from lane 3, unlinks the pause callbacks, releases the pause request.
  virtual ~PlatformSystem();
  PlatformSystem(const PlatformSystem&) = delete;
  PlatformSystem& operator=(const PlatformSystem&) = delete;
  static PlatformSystem* GetInstance();

  // The second construction step: the pause manager's paused and resumed callbacks.
  void LinkPauseCallbacks();
  // The activation callback: from here on the frame update runs.
  void Activate() { m_active.store(1, std::memory_order_release); }
  bool IsActive() const { return m_active.load(std::memory_order_acquire) != 0; }

  void RunMainTask(uint32_t task) override;
  // Network presence, then one step of the fade; nothing until activated.
  void FrameUpdate();

  virtual void RefreshNetworkAlive();
  virtual void UpdateNetworkAlive();
  bool IsNetworkAliveNow() const;
  bool IsNetworkAlive() const { return m_networkAlive != 0; }

  uint8_t GetPrimaryPad() const { return m_primaryPad; }
  void SetPrimaryPad(uint8_t index);
  bool HasPrimaryPad() const { return m_primaryPad < kNoPad; }
  void ResetPrimaryPad() { m_primaryPad = 0; }
  bool IsSystemUIOpen() const { return false; }

  // Refused (false, nothing sent) while a message box is open; A also when flag is set.
  bool ShowSystemMessageA(bool flag);
  bool ShowSystemMessageB();
  // The texts of message box A (0) and B (1), from the game's localisation data.
  void SetMessageTexts(uint32_t box, const uint32_t (&ids)[3][2]);
  // The message box's callback: it closed.
  void OnMessageClosed() { m_messageBusy.store(0, std::memory_order_release); }
  bool IsMessageBusy() const { return m_messageBusy.load(std::memory_order_acquire) != 0; }

  // The system pause: wanted while set; the skip ends a fade-out at once.
  void SetPauseWanted(bool wanted) { m_pauseWanted.store(wanted ? 1 : 0, std::memory_order_release); }
  void SkipFade() { m_skipFade.store(1, std::memory_order_release); }
  uint32_t GetFadeState() const { return m_fadeState; }
  bool HoldsPauseRequest() const { return m_pauseRequest.IsSet(); }
  void SetFadeTime(float seconds) { m_fadeTime = seconds; }

  // The engine's pause-sensitive global flag (cleared while the game is paused by the pause
  // manager, restored from the saved copy when it resumes).
  static bool GetPauseSensitiveFlag();
  static void SetPauseSensitiveFlag(bool on);

 protected:
  // The derived notification of a new primary pad.
  virtual void OnPrimaryPadChanged() {}

 private:
  static void OnPaused(void* self);
  static void OnResumed(void* self);
  void StepFade();
  void SendMessage(const uint32_t (&ids)[3][2]);

  uint8_t m_primaryPad = kNoPad;
  std::atomic<uint8_t> m_messageBusy{0};
  std::atomic<uint8_t> m_active{0};
  uint32_t m_fadeState = FadeIdle;
  std::atomic<uint8_t> m_pauseWanted{0};
  Timer m_fadeTimer;
  Handle m_pauseRequest;
  std::atomic<uint8_t> m_skipFade{0};
  uint8_t m_savedGlobalFlag = 0;
  float m_fadeTime = 0.6f;
  bool m_linked = false;
  uint8_t m_networkAlive = 0;
  uint32_t m_pauseToken = 0;  // the request held when no pause manager exists
  uint32_t m_messageTexts[2][3][2] = {};
};
