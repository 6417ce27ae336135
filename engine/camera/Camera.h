#pragma once
// Seam: the camera base and its modifier chain, with their final names and what the camera kinds
// built so far use: the keyed value map, the target, the modifiers a camera registers, activation
// and the per-frame update. The camera subsystem grows them (turning the value map into the final
// view, transitions, the camera system).
#include <cstdint>

#include "engine/camera/CameraValueMap.h"
#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"
#include "system/math/Matrix.h"

class Camera;

// What a camera follows: its position is the translation of its matrix.
class ITargetTracker {
 public:
  virtual ~ITargetTracker() = default;
  virtual zovMatrix44 GetTargetMatrix() const = 0;
};

class CameraModifier : public ManagedObject {
  GLS_CLASS(CameraModifier)
  CameraModifier() = default;
  CameraModifier(const CameraModifier&) = delete;
  CameraModifier& operator=(const CameraModifier&) = delete;

  // Refines the camera's value map; counts the runs.
  void Run(CameraValueMap& values) {
    ++m_runs;
    Modify(values);
  }
  virtual void Modify(CameraValueMap& /*values*/) {}
  // Declares the keys the modifier uses.
  virtual void Attach(CameraValueMap& /*values*/) {}
  // The enabled flag, then what a derived modifier stores. False when the stream ends.
  bool SerializeProperties(BufferedReader& reader) override;
  // Copies the enabled flag into an existing modifier (modifiers are embedded, cloned in place).
  void CopyFrom(const CameraModifier& source) { ModifierEnabled = source.ModifierEnabled; }

  uint32_t GetRunCount() const { return m_runs; }
  Camera* GetOwner() const { return m_owner; }
  void SetOwner(Camera* camera) { m_owner = camera; }

  bool ModifierEnabled = true;

 private:
  Camera* m_owner = nullptr;
  uint32_t m_runs = 0;
};

// The modifiers of the fixed chains (seams: each keeps its name and enabled flag).
#define GLS_CAMERA_MODIFIER_SEAM(Name)                 \
  class Name : public CameraModifier {                 \
    GLS_CLASS(Name)                                    \
    Name() = default;                                  \
  };
GLS_CAMERA_MODIFIER_SEAM(BasePositionOrientationModifier)
GLS_CAMERA_MODIFIER_SEAM(FollowTargetModifier)
GLS_CAMERA_MODIFIER_SEAM(CameraTargetModifier)
GLS_CAMERA_MODIFIER_SEAM(ScreenFramingModifier)
GLS_CAMERA_MODIFIER_SEAM(RollModifier)
GLS_CAMERA_MODIFIER_SEAM(EulerModifier)
#undef GLS_CAMERA_MODIFIER_SEAM

class Camera : public ManagedObject {
  GLS_CLASS(Camera)
  Camera() = default;
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Appends the modifier unless it is listed already and becomes its owner.
  void AddModifier(CameraModifier* modifier);
  const EngineArray<CameraModifier*>& GetModifiers() const { return m_modifiers; }
  // After a load or a clone: the camera kind registers its modifiers.
  void Initialize();
  virtual void RegisterModifiers() {}
  // Becoming the active camera runs the kind's activation hook.
  void Activate();
  virtual void OnActivate() {}
  // The camera kind's compute step for one frame of `seconds`.
  virtual void Update(float /*seconds*/) {}

  void SetTarget(const ITargetTracker* target) { m_target = target; }
  const ITargetTracker* GetTarget() const { return m_target; }
  CameraValueMap& GetValues() { return m_values; }
  const CameraValueMap& GetValues() const { return m_values; }

  float DefaultFOV = 1.0f;

 private:
  CameraValueMap m_values;
  EngineArray<CameraModifier*> m_modifiers;
  const ITargetTracker* m_target = nullptr;
};
