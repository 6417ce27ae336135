#pragma once
// SysMetrics: relays the audio engine's output-block callback to a list of observers (the replay
// and video capture code records sound through it). One instance, published by its constructor.
// The audio engine sits above the core: it installs the registration of the relay (AudioHooks).
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"

class SysMetrics : public ManagedObject {
  GLS_CLASS(SysMetrics)

  class Observer {
   public:
    // One output block of the audio engine (count as the relay hands it on).
    virtual void OnAudioBlock(const void* block, uint32_t count) = 0;

   protected:
    ~Observer() = default;
  };

  using Relay = void (*)(const void* block, uint32_t count);
  struct AudioHooks {
    void (*registerRelay)(Relay relay) = nullptr;
    void (*unregisterRelay)(Relay relay) = nullptr;
  };
  static void SetAudioHooks(const AudioHooks& hooks);

  SysMetrics();
  ~SysMetrics() override;
  SysMetrics(const SysMetrics&) = delete;
  SysMetrics& operator=(const SysMetrics&) = delete;
  static SysMetrics* GetInstance();

  // The first observer registers the relay with the audio engine; removing the last unregisters
  // it. An observer is listed once.
  bool AddObserver(Observer* observer);
  bool RemoveObserver(Observer* observer);
  uint32_t GetObserverCount();

  // The relay (the audio engine's thread): every observer gets the block and twice the count.
  static void RelayBlock(const void* block, uint32_t count);

 private:
  Tolm::CriticalSection m_lock;
  EngineArray<Observer*> m_observers;
};
