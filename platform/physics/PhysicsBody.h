#pragma once
// The physics kit's rigid body and shape records: what the engine's reflected rigid body writes
// into (motion type, damping, velocities, mass properties, shape). The null kit stores them; the
// real kit simulates them.
#include <cstdint>

namespace Platform {

enum class MotionType : uint8_t { Dynamic = 0, Keyframed = 1, Fixed = 2 };

// A kit shape; the box half extents give its inertia.
struct PhysicsShape {
  float halfExtents[3] = {0.5f, 0.5f, 0.5f};
};

struct MassProperties {
  float mass = 0.0f;
  float inertia[3] = {0.0f, 0.0f, 0.0f};  // the diagonal of the inertia tensor
};

// Solid box inertia of the shape for the mass (a unit box without a shape).
MassProperties ComputeBoxMassProperties(const PhysicsShape* shape, float mass);

struct PhysicsBody {
  MotionType motionType = MotionType::Dynamic;
  bool awake = false;
  float linearDamping = 0.0f;
  float angularDamping = 0.05f;
  float linearVelocity[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float angularVelocity[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const PhysicsShape* shape = nullptr;
  MassProperties massProperties;
  // The kit field written after a mass update.
  uint16_t massUpdateState = 0;

  // Keyframed and fixed bodies lose their velocities.
  void SetMotionType(MotionType type);
  void Activate() { awake = true; }
  void ApplyMassProperties(const MassProperties& properties) { massProperties = properties; }
};

}  // namespace Platform
