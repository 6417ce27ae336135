#include "platform/physics/PhysicsBody.h"

namespace Platform {

MassProperties ComputeBoxMassProperties(const PhysicsShape* shape, float mass) {
  static const PhysicsShape kUnit;
  const PhysicsShape& s = shape ? *shape : kUnit;
  const float x = 2.0f * s.halfExtents[0], y = 2.0f * s.halfExtents[1], z = 2.0f * s.halfExtents[2];
  MassProperties p;
  p.mass = mass;
  p.inertia[0] = mass * (y * y + z * z) / 12.0f;
  p.inertia[1] = mass * (x * x + z * z) / 12.0f;
  p.inertia[2] = mass * (x * x + y * y) / 12.0f;
  return p;
}

void PhysicsBody::SetMotionType(MotionType type) {
  motionType = type;
  if (type != MotionType::Dynamic)
    for (int i = 0; i < 4; ++i) linearVelocity[i] = angularVelocity[i] = 0.0f;
}

}  // namespace Platform
