#pragma once
// The holder of the game's own singletons: sixteen bootstrap singleton references, loaded in a
// fixed order by (object id, class id) and released in the reverse order, then the embedded
// weather-side object (built last, destroyed first). The game object makes
// it after the game settings and destroys it at the same place on the way down. One instance at a
// time, reachable through a process-wide pointer.
//
// Threads: main thread, during start-up and shutdown.
#include <cstdint>

#include "engine/core/game/GameBootstrap.h"
#include "engine/core/game/WeatherManager.h"

class GameSingletons {
 public:
  struct Singleton {
    uint32_t objectId;
    uint32_t classId;
  };
  // The data names these objects by these ids: they are part of the data format.
  static constexpr Singleton kSingletons[] = {
      {3030, 0xD8D3FEDAu},  // AudioBusManager
      {2205, 0x1C5EDE1Cu},  // GameSoundManager
      {2055, 0x7A507F71u},  // FrimelSettings
      {2059, 0x42882728u},  // FrimelSettings_Respect
      {2060, 0xC634B713u},  // FrimelSettings_Dialogs
      {2062, 0xA6F2FE57u},  // FrimelSettings_Physics
      {2211, 0x46C3C6FFu},  // CustomizationConfigManager
      {2114, 0x4231FE90u},  // Qn_MenuManager
      {2054, 0xEFEBBCD6u},  // GameMetaData
      {2112, 0x58BEF2F3u},  // WeatherDataRepository
      {2061, 0x03091E55u},  // WorldPortalManager
      {2115, 0x6C3B62ACu},  // DialogManager
      {2119, 0x39CFB7ABu},  // QnGameplayManager
      {2120, 0x9BA7A93Bu},  // PlayerProfile
      {2121, 0xA247D63Au},  // GameStats
      {2122, 0x970FB15Bu},  // UnlockableManager
  };
  static constexpr uint32_t kSlotCount = sizeof(kSingletons) / sizeof(kSingletons[0]);

  // A new holder in the global (a previous one is destroyed first); false when out of memory,
  // which leaves the global null.
  static bool Create();
  // Clears the global and destroys the holder; nothing without one.
  static void Destroy();
  static GameSingletons* GetInstance();

  // The object of a slot (null for an empty slot or an index out of range).
  ManagedObject* Get(uint32_t slot) const;
  // The embedded weather-side object (null while the slots are being loaded or released).
  WeatherManager* GetWeather() { return m_weather; }

  GameSingletons();
  ~GameSingletons();
  GameSingletons(const GameSingletons&) = delete;
  GameSingletons& operator=(const GameSingletons&) = delete;

 private:
  struct Slot {
    alignas(BootstrapSingletonRef) unsigned char storage[sizeof(BootstrapSingletonRef)];
  };
  Slot m_slots[kSlotCount];
  uint32_t m_built = 0;
  alignas(WeatherManager) unsigned char m_weatherStorage[sizeof(WeatherManager)];
  WeatherManager* m_weather = nullptr;  // built in m_weatherStorage after the slots
};
