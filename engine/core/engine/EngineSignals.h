#pragma once
// The engine's hub of 25 callback lists at which other subsystems hook. The engine core fires
// list 0 (game created with a world), 4 (post-initialisation), 15 (a component's state restored)
// and 24 (engine reset done); the world root fires 19 to 23.
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"
#include "system/Delegate.h"
#include "system/arrays/EngineArray.h"

class PersistentCommandHandler;

class EngineSignals {
 public:
  static constexpr uint32_t kListCount = 25;
  enum List : uint32_t {
    GameCreated = 0,
    GameObjects = 1,
    PostInitialize = 4,
    StateRestored = 15,
    GameWorldSet = 19,
    WorldRemoved = 20,
    WorldLoadRequested = 21,
    WorldLoaded = 22,
    WorldLoadFailed = 23,
    ResetDone = 24,
  };
  using Callback = void (*)(void* context, uint64_t argument);

  EngineSignals();
  ~EngineSignals();
  EngineSignals(const EngineSignals&) = delete;
  EngineSignals& operator=(const EngineSignals&) = delete;
  static EngineSignals* GetInstance();

  // False for a list number out of range; a callback is listed once per context.
  bool Hook(uint32_t list, Callback callback, void* context);
  bool Unhook(uint32_t list, Callback callback, void* context);
  // Calls every callback of the list in hook order; a callback may unhook itself.
  void Fire(uint32_t list, uint64_t argument = 0);
  uint32_t Count(uint32_t list);

  // Persistent state of world objects (object id, declaring class id, property id, new value,
  // a word receivers may ignore) and persistent commands (handler or null, object id, command id,
  // parameter bytes, a word receivers may ignore). Connected on the main thread.
  DelegateList<uint32_t, uint32_t, uint32_t, const void*, uintptr_t> SetPersistentPropertySignal;
  DelegateList<PersistentCommandHandler*, uint32_t, uint32_t, const uint8_t*, uintptr_t> ExecutePersistentCommandSignal;
  // The engine mode invokes it when its start-up lets the game content load (deferred content).
  DelegateList<> BootstrapDeliverySignal;

 private:
  struct Entry {
    Callback callback;
    void* context;
    friend bool operator==(const Entry& a, const Entry& b) { return a.callback == b.callback && a.context == b.context; }
  };
  Tolm::CriticalSection m_lock;
  EngineArray<Entry> m_lists[kListCount];
};
