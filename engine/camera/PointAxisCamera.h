#pragma once
// A camera assembled from a fixed chain of six modifiers held inside it. Each frame it follows its
// target through a spring-damped position, seeds the value map with that position and a few
// defaults, and lets the modifiers refine the map in a fixed order; three of them can be switched
// off by properties.
#include <cstdint>

#include "engine/camera/Camera.h"
#include "engine/camera/DampedVector.h"

class alignas(16) PointAxisCamera : public Camera {
  GLS_CLASS(PointAxisCamera)

  // The value-map keys the camera writes.
  enum Key : uint32_t {
    KeyLookAt = 3,
    KeyTargetPosition = 4,
    KeyTargetDistance = 7,
    KeyDirection = 9,
    KeyAngle = 10,
    KeyFraming = 11,
    KeyActivated = 32,
  };

  PointAxisCamera() = default;
  PointAxisCamera(const PointAxisCamera&) = delete;
  PointAxisCamera& operator=(const PointAxisCamera&) = delete;

  // CameraTargetDistance, the damping factor, the three switches, then each modifier's stored
  // form in property order. All or nothing.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;

  // The six modifiers, in property order.
  void RegisterModifiers() override;
  // The damped target takes its damping method and jumps to the target; key 32 := 1.
  void OnActivate() override;
  void Update(float seconds) override;

  const DampedVector& GetDampedTarget() const { return m_damped; }

  float CameraTargetDistance = 0.0f;
  SpringDampingMethod TargetDampingMethod;
  bool UseScreenFramingModifier = false;
  bool UseRollModifier = false;
  bool UseEulerModifier = false;
  BasePositionOrientationModifier BasePositionOrientation;
  FollowTargetModifier FollowTarget;
  CameraTargetModifier CameraTarget;
  ScreenFramingModifier ScreenFraming;
  RollModifier Roll;
  EulerModifier Euler;

 private:
  zovVector4 TargetPosition() const;
  DampedVector m_damped;
};
