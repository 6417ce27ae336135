#pragma once
// The game object: the bootstrap loader first, then one singleton reference per engine singleton
// in their fixed order, with the holder of the game's own singletons among them; destroyed in the
// reverse order, the loader last. One instance at a time.
#include <cstdint>

#include "engine/core/game/GameBootstrap.h"

class GameObject {
 public:
  // The engine singletons this program has, in construction order (object id, class id).
  struct Singleton {
    uint32_t objectId;
    uint32_t classId;
  };
  static constexpr Singleton kSingletons[] = {
      {3023, 0x82DD7AECu},  // PersistenceManager
      {3022, 0xAF8133E7u},  // SaveGameManager
      {2070, 0x52534498u},  // GameSetting
      {2103, 0x2CC42429u},  // GameFix
      {3021, 0x2470BC89u},  // GameConfig
      {3025, 0x4A70DE43u},  // LocalizationManager
  };
  static constexpr uint32_t kSingletonCount = sizeof(kSingletons) / sizeof(kSingletons[0]);
  // The holder of the game's own singletons is made before this entry (after the settings) and
  // destroyed right after it on the way down.
  static constexpr uint32_t kHolderPosition = 3;

  // deferred: the engine mode's deferred-content flag.
  explicit GameObject(bool deferred);
  ~GameObject();
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;

  static GameObject* GetInstance();

  GameBootstrapLoader& GetLoader() { return m_loader; }
  ManagedObject* GetSingleton(uint32_t index) const;

 private:
  GameBootstrapLoader m_loader;
  // Built in order after the loader; the array's destructor runs in reverse order.
  struct Slot {
    alignas(BootstrapSingletonRef) unsigned char storage[sizeof(BootstrapSingletonRef)];
  };
  Slot m_slots[kSingletonCount];
  uint32_t m_built = 0;
};
