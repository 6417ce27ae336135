#pragma once
// The engine's global tuning object: thresholds, budgets and switches that physics, effects,
// crowds, cameras and guidance read through one process-wide pointer (no lock), and that the
// player profile and option menus write. One instance at a time.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

// A small per-world record kept in the settings' list.
struct WorldSetting {
  GLS_STRUCT(WorldSetting)
  Handle World;  // weak
  uint32_t WorldValueA = 0;
  uint32_t WorldValueB = 0;
};

class alignas(16) GameSetting : public ManagedObject {
  GLS_CLASS(GameSetting)

  static constexpr uint32_t kObjectId = 2070;
  static constexpr uint32_t kMaxWorldSettings = 16383;
  static constexpr uint8_t kMaxCameraSensitivity = 10;

  // The crowd object of the last loaded world, reached by the world layer when it installs this
  // hook: the radius and range setters pass their value on to it. Unset, they only store.
  struct CrowdHooks {
    void (*setRadius)(float radius) = nullptr;
    void (*setRange)(float range) = nullptr;
  };
  static void SetCrowdHooks(const CrowdHooks& hooks);

  // Publishes itself and creates its guidance optimiser and zone mesh (when the guidance classes
  // are registered).
  GameSetting();
  ~GameSetting() override;
  GameSetting(const GameSetting&) = delete;
  GameSetting& operator=(const GameSetting&) = delete;

  static GameSetting* GetInstance();

  void SetCrowdRadius(float radius);
  void SetCrowdRange(float range);
  // The player profile's write: a level past 10 is stored as 0.
  void SetCameraSensitivity(uint32_t level);
  // The camera input multiplier of the stored level: 0.5 + 0.105 x level.
  float GetCameraInputMultiplier() const { return 0.5f + 0.105f * static_cast<float>(CameraSensitivity); }
  // The first record whose world reference has the object id; null when none has.
  const WorldSetting* FindWorldSetting(uint32_t worldObjectId) const;

  // The stored properties in their fixed order; the first failing step ends the read and the
  // later fields keep their values. The transient switches are never read.
  bool SerializeProperties(BufferedReader& reader) override;
  // A deep copy: optimiser and mesh cloned, every record and field copied (transient ones too).
  Object* Clone(Object* target) const override;
  void Finalize() override;

  Object* GuidanceOptimizer = nullptr;  // owned
  Object* GuidanceMesh = nullptr;       // owned; embedded in the stored form
  float MinimumVelocityThreshold = 2.0f;
  float MediumVelocityThreshold = 3.0f;
  float HeavyVelocityThreshold = 6.0f;
  float CharacterContactThreshold = 1.0f;
  float TuningFactorA = 1.0f;
  float TuningFactorB = 0.6f;
  float TuningFactorC = 0.7f;
  float TuningFactorD = 1.1f;
  int32_t CrowdCapacity = 100;
  bool CrowdCapacityCheck = true;
  bool SettingFlagB = true;
  uint32_t CrowdUpdateIterations = 39;
  float CrowdRadius = 20.0f;
  float CrowdRange = 64.0f;
  bool CrowdSwitch = true;
  uint32_t SettingCountB = 1;
  float SettingRangeC = 20.0f;
  float SettingRangeD = 60.0f;
  bool SettingFlagA = true;
  uint16_t SettingCountA = 50;
  EngineArray<WorldSetting> WorldSettings;
  uint8_t CameraSensitivity = 5;
  bool CameraInvertSecond = false;
  bool CameraInvertFirst = false;
  float SettingRangeA = 10.0f;
  float SettingRangeB = 40.0f;
  bool SettingSwitch[7] = {};
  // Transient: tools and run time only.
  bool ForceSpawnNPCs = false;
  bool DebugSwitchA = false;
  bool DebugSwitchB = false;
  float DebugRange = 10.0f;
  bool DebugSwitchC = false;
};
