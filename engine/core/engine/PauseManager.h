#pragma once
// The list of active pauses. A pause is a PauseInfo with a kind, an end time on the performance
// counter and effect callbacks told true when it takes effect and false when it ends. The
// manager's per-frame update starts new pauses, ends expired or stopped ones and tells its
// listeners when the game as a whole goes from running to paused and back. One manager exists at
// a time (the engine object's), reached through GetInstance.
//
// Threads: the frame's pause test runs Update on one lane while the command task may create,
// release or end pauses on another. Three locks keep that safe:
//   - the walk lock serialises Update and EndAll (a pause is started and ended exactly once);
//   - the list lock guards the active pauses, the held pause, the counts and the listener lists;
//   - the instance lock guards the registered instances and is held while they are told of a
//     pause, so an instance cannot be destroyed in the middle of its call.
// All three are recursive (a callback may create or release a pause on the same thread); the
// list lock is never held while the instance lock is taken, and callbacks and signal listeners
// run with the list lock released. A pause's stop flag is set and read under the list lock.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class PauseInfo;
class RegisteredInstance;

class PauseManager : public ManagedObject {
  GLS_CLASS(PauseManager)

  // Kinds: 0 is the global pause; 1 is the per-object pause and never counts towards the paused
  // state; every other kind counts (the held pause is kind 2).
  static constexpr uint32_t kKindGlobal = 0;
  static constexpr uint32_t kKindPerObject = 1;
  static constexpr uint32_t kKindHeld = 2;
  // A duration that never ends by time.
  static constexpr uint64_t kInfinite = ~uint64_t{0};

  using CounterReader = uint64_t (*)();
  // A paused or resumed listener: one call without arguments (the context is the caller's).
  using Listener = void (*)(void* context);

  // Where a global pause reaches the worlds: the world layer installs these (apply the pause to
  // the loaded worlds' entities, then to the worlds themselves); unset, they do nothing.
  // The held pause is made for the active world: prepareHeldPause gives the new kind-2 pause its
  // target, the objects it leaves alone (from the caller's keep list) and its callbacks, or
  // answers false when there is no active world (then no pause is made). Unset, a held pause
  // only reaches the registered instances.
  struct WorldHooks {
    void (*pauseEntities)(const Handle& pause, bool paused) = nullptr;
    void (*pauseWorlds)(const Handle& pause, bool paused) = nullptr;
    bool (*prepareHeldPause)(PauseInfo& pause, const void* keepList) = nullptr;
  };
  static void SetWorldHooks(const WorldHooks& hooks);

  // Publishes itself and creates the two registries of the pause machinery; a second manager
  // does not replace the published one.
  PauseManager();
  // Frees the registries, the listener lists, the held pause, the registered instances and the
  // active pauses (without notifying them), then withdraws the process-wide pointer.
  ~PauseManager() override;
  PauseManager(const PauseManager&) = delete;
  PauseManager& operator=(const PauseManager&) = delete;

  static PauseManager* GetInstance();

  // A new pause of the kind, registered under a new object id, listed as active and returned as
  // an owning handle. The next Update starts it. When memory or the list's room ran out the
  // failure is logged and the null handle returned.
  // kInfinite: the pause lasts until it is stopped or EndAll runs.
  SharedPtr CreatePause(uint32_t kind, uint64_t durationMs);
  // A kind-0 pause with its four effect callbacks, in order: the worlds' entities, the worlds,
  // the engine's list of active global pauses (a frame counts as paused while it is not empty),
  // and every registered instance in list order.
  SharedPtr CreateGlobalPause(uint64_t durationMs);
  // A pause that `prepare` gives its target, untouched objects and callbacks before it is listed,
  // so a concurrent Update never sees it half made. prepare answering false lists nothing and
  // gives the null handle. The pause entries of single worlds are made this way.
  using Preparer = bool (*)(PauseInfo& pause, void* context);
  SharedPtr CreatePreparedPause(uint32_t kind, uint64_t durationMs, Preparer prepare, void* context);
  // Unlists the pause (by value) and drops the list's reference. Nothing when the handle does not
  // resolve or the pause is not listed.
  void RemovePause(const SharedPtr& pause);
  // Once per frame: counts the pauses that count, starts pending ones, ends expired or stopped
  // ones (both can happen to one pause in one update; it still counts for that frame), then fires
  // the paused signal when the count leaves 0 and the resumed signal when it returns to 0.
  void Update();
  // Ends every active pause (last to first) and clears the held pause.
  void EndAll();

  // The pause machinery's hold: a new kind-2 pause becomes the held pause (the previous one stays
  // active until released); returns a weak handle to it, the null handle when none was made.
  Handle HoldPause(const void* keepList, uint64_t durationMs);
  // Asks the pause to end at the next Update; clears the held pause when it is that very pause.
  // Takes the caller's reference. Safe without a manager (only the reference is dropped).
  static void ReleaseEntry(Handle pause);
  bool IsPauseHeld();
  Handle GetHeldPause();

  // Paused and resumed signals: a listener is listed once per (listener, context).
  bool AddPausedListener(Listener listener, void* context);
  bool RemovePausedListener(Listener listener, void* context);
  bool AddResumedListener(Listener listener, void* context);
  bool RemoveResumedListener(Listener listener, void* context);

  // Registered instances (RegisteredInstance's constructor and destructor call these).
  void AddInstance(RegisteredInstance* instance);
  // Removes the first equal entry; nothing when no manager exists.
  static void RemoveInstance(RegisteredInstance* instance);
  uint32_t GetInstanceCount();
  // Hands the pause with the flag to every registered instance in list order.
  void BroadcastPauseRequest(const Handle& pause, bool add);

  uint32_t GetActivePauseCount();
  // The handle of the i-th active pause (creation order), null past the end.
  SharedPtr GetActivePause(uint32_t index);
  // Counting pauses seen by the last Update; non-zero means the game is paused.
  uint32_t GetCountingPauses();

  // The counter Update compares end times with and that durations start from (tests fake it).
  void SetCounterReader(CounterReader reader) { m_readCounter = reader; }

  // The two registries of the pause machinery (entries of per-object pauses); null without a
  // manager.
  static EngineArray<Handle>* GetPausableRegistry();
  static EngineArray<Handle>* GetPausedObjectRegistry();

  // Reflected operations: nothing of the manager is stored; a clone holds new references to the
  // same pauses and copies the two words; Finalize drops every pause reference.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;

  // Reflected fields.
  EngineArray<SharedPtr> ActivePauses;  // not stored
  uint32_t ActivePauseWorld = 0;
  uint32_t SecondWord = 0;

 private:
  struct Entry {
    Listener listener;
    void* context;
    friend bool operator==(const Entry& a, const Entry& b) {
      return a.listener == b.listener && a.context == b.context;
    }
  };
  // A pause built and given its callbacks before it is listed, so a concurrent Update never sees
  // it half made.
  SharedPtr NewPause(uint32_t kind, uint64_t durationMs);
  // False (and logged) when the list has no room.
  bool List(const SharedPtr& pause);
  // Ends one pause: notify false, unlist, clear the held pause when it is that pause.
  void End(const SharedPtr& pause);
  uint64_t ReadCounter() const;
  static void FireListeners(const EngineArray<Entry>& list);
  void CopyListeners(const EngineArray<Entry>& from, EngineArray<Entry>& to);

  Tolm::CriticalSection m_walkLock;
  Tolm::CriticalSection m_lock;
  Tolm::CriticalSection m_instanceLock;
  EngineArray<RegisteredInstance*> m_instances;
  Handle m_held;
  uint32_t m_counting = 0;
  uint32_t m_previousCounting = 0;
  EngineArray<Entry> m_pausedListeners;
  EngineArray<Entry> m_resumedListeners;
  CounterReader m_readCounter = nullptr;
};
