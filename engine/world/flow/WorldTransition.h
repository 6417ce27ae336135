#pragma once
// Transitions between worlds as data: which effects play while the old world is left and the new
// one entered, which menu handler is the loading screen, how long it stays at least and whether it
// closes by itself. One TransitionDataManager lists them by (start, destination) world or by a
// special situation.
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/managed/ManagedObject.h"
#include "engine/reflection/ClassDescriptor.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class BufferedReader;

// Seam: an effect command started on a world's FX manager: the effect, its playback speed and
// whether it starts or stops it. The effects layer completes it (its constant overrides).
struct FXCommand {
  GLS_STRUCT(FXCommand)
  static constexpr uint8_t kStopFlag = 0x1;       // CommandType: 0 start, 1 stop
  static constexpr uint8_t kSkipIntroFlag = 0x2;
  static constexpr uint8_t kSkipOutroFlag = 0x4;

  SharedPtr FX;
  float TimeScale = 1.0f;
  uint8_t Flags = 0;

  bool IsSet() const { return FX.IsSet(); }
  // Stored form: the flag byte, the effect's id, the time scale. False at the first failure,
  // with what was read kept.
  bool Read(BufferedReader& reader);
  bool operator==(const FXCommand& other) const {
    return FX.GetRecord() == other.FX.GetRecord() && TimeScale == other.TimeScale && Flags == other.Flags;
  }
};

// Seam: the menu framework's handler, as far as the loading screen uses it.
class FyrelMenuHandler_m : public ManagedObject {
  GLS_CLASS(FyrelMenuHandler_m)
  FyrelMenuHandler_m() = default;
  FyrelMenuHandler_m(const FyrelMenuHandler_m&) = delete;
  FyrelMenuHandler_m& operator=(const FyrelMenuHandler_m&) = delete;

  virtual void Init() {}
  virtual void Shutdown() {}
  virtual void Open(float /*duration*/, bool /*first*/, bool /*second*/) {}
  virtual void Close() {}

  uint8_t OpenCount = 0;  // not locked: show and hide of one handler never run at once
};

// The menu manager's handler list, installed by the menus layer (nothing is registered without it).
struct MenuManagerHooks {
  void (*addHandler)(FyrelMenuHandler_m* handler, uint32_t flags) = nullptr;
  void (*removeHandler)(FyrelMenuHandler_m* handler) = nullptr;
};
void SetMenuManagerHooks(const MenuManagerHooks& hooks);

enum class SpecialTransition : uint32_t { ToPlayback = 0, FromPlayback = 1, None = 2 };

class TransitionSpecification : public ManagedObject {
  GLS_CLASS(TransitionSpecification)
  TransitionSpecification() = default;
  TransitionSpecification(const TransitionSpecification&) = delete;
  TransitionSpecification& operator=(const TransitionSpecification&) = delete;

  // Registers, initialises on the first open and opens the loading-screen handler; nothing when
  // the handler does not resolve.
  void ShowMenu();
  // Shuts the handler down at its last close, unregisters and closes it.
  void HideMenu();
  // The minimum loading time in whole milliseconds, truncated toward zero (0 for a negative or
  // non-finite value, clamped to the 32-bit range).
  uint32_t GetMinimumLoadingMilliseconds() const;

  // Stored form, in property order: the four commands, MinimumTimeInLoading, AutoLeaveLoading,
  // ResumeDuringLoading, MenuHandler (an id). False at the first failure.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  // Drops the effects and the handler.
  void Finalize() override;

  FXCommand OldWorldFX;
  FXCommand LoadingWorldInFX;
  FXCommand LoadingWorldOutFX;
  FXCommand NewWorldFX;
  float MinimumTimeInLoading = 0.0f;
  SharedPtr MenuHandler;
  bool AutoLeaveLoading = true;
  bool ResumeDuringLoading = true;

 private:
  FyrelMenuHandler_m* ResolveHandler() const;
};

struct SpecialTransitionSpecification {
  GLS_STRUCT(SpecialTransitionSpecification)
  SpecialTransition SpecialTransitionType = SpecialTransition::None;
  SharedPtr TransitionSpec;
  // The type (a value past None is refused), then the transition's id.
  bool Read(BufferedReader& reader);
};

struct WorldTransitionSpecification {
  GLS_STRUCT(WorldTransitionSpecification)
  Handle StartWorld;
  Handle DestinationWorld;
  SharedPtr TransitionSpec;
  // The two world ids, then the transition's id.
  bool Read(BufferedReader& reader);
};

class TransitionDataManager : public ManagedObject {
  GLS_CLASS(TransitionDataManager)
  // The newest manager becomes the process-wide one; its destruction clears the pointer when it
  // is still the process-wide one.
  TransitionDataManager();
  ~TransitionDataManager() override;
  TransitionDataManager(const TransitionDataManager&) = delete;
  TransitionDataManager& operator=(const TransitionDataManager&) = delete;

  static TransitionDataManager* GetInstance();
  static void SetInstance(TransitionDataManager* manager);

  // The first entry naming both worlds, else the last entry naming the destination or else the
  // start, else null. Handles match by their record.
  const WorldTransitionSpecification* FindWorldTransition(const HandleRef& start, const HandleRef& destination) const;
  // A new reference to the first to-playback entry's transition; the null handle when none.
  SharedPtr GetToPlaybackTransition() const;

  // Each list as a count and its records; reading stops at the first record that fails. A count
  // the stored bytes cannot hold is refused before anything is allocated.
  bool SerializeProperties(BufferedReader& reader) override;
  // The copy is a new manager (it becomes the process-wide one, as any new manager does).
  Object* Clone(Object* target) const override;
  void Finalize() override;

  EngineArray<WorldTransitionSpecification> Specifications;
  EngineArray<SpecialTransitionSpecification> SpecialSpecifications;

 private:
  static std::atomic<TransitionDataManager*> s_instance;
};
