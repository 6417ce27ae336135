#pragma once
// The engine's reflected description of one physics-kit rigid body. Its properties are written
// through setters, so a change from data, the editor link or game code reaches the live body at
// once.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "engine/world/bodies/ObjectShape.h"
#include "platform/physics/PhysicsBody.h"
#include "system/handles/Handle.h"
#include "system/math/Matrix.h"
#include "system/math/Vector.h"

class RigidBody : public ManagedObject {
  GLS_CLASS(RigidBody)

  static constexpr float kMinDamping = 0.1f;
  static constexpr float kMinMass = 0.1f;
  static constexpr float kReplacementMass = 10.0f;
  // The kit field value written after a mass update.
  static constexpr uint16_t kMassUpdated = 4;

  RigidBody() = default;
  RigidBody(const RigidBody&) = delete;
  RigidBody& operator=(const RigidBody&) = delete;

  // Holds the new shape, then lets the old one go.
  void SetShape(const SharedPtr& shape);
  // Stored; unless the body is fixed, applied with inertia from the shape (a mass below the
  // minimum, or not a number, is replaced and stored as the replacement).
  void SetMass(float mass);
  // At least kMinDamping (not a number reads as the minimum); stored and written into the body.
  void SetLinearDamping(float damping);
  void SetAngularDamping(float damping);
  zovVector4 GetAngularVelocity() const;
  // Nothing on a fixed body; otherwise synchronise, wake and set.
  void SetAngularVelocity(const zovVector4& velocity);
  zovMatrix44 GetMatrix() const { return m_matrix; }
  // Moves the body.
  void SetMatrix(const zovMatrix44& matrix);
  void SetIsFixed(bool fixed);
  // The first further flag makes the body kinematic; clearing it also wakes the body.
  void SetIsKeyframed(bool keyframed);
  void SetFurtherFlag2(bool on);
  void SetFurtherFlag3(bool on);
  // Fixed, else kinematic (velocities zeroed), else dynamic with the stored damping written back.
  void DeriveMotionType();

  const Platform::PhysicsBody& GetBody() const { return m_body; }
  Platform::PhysicsBody& GetBody() { return m_body; }

  SharedPtr Shape;
  float Mass = 1.0f;
  float LinearDamping = kMinDamping;
  float AngularDamping = kMinDamping;
  bool IsFixed = false;
  bool IsKeyframed = false;
  bool FurtherFlag2 = false;
  bool FurtherFlag3 = false;

 private:
  // Brings the body's transform up to the stored matrix.
  void Synchronize();
  Platform::PhysicsBody m_body;
  zovMatrix44 m_matrix = zovMatrix44::Identity();
};
