#include "engine/world/bodies/RigidBody.h"

#include <cstring>

#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(RigidBody, ManagedObject)

namespace {
float AtLeast(float value, float minimum) { return value >= minimum ? value : minimum; }  // NaN gives the minimum
}  // namespace

void RigidBody::SetShape(const SharedPtr& shape) {
  const SharedPtr old = Shape;
  Shape = shape;
}

void RigidBody::DeriveMotionType() {
  if (IsFixed) {
    m_body.SetMotionType(Platform::MotionType::Fixed);
  } else if (IsKeyframed) {
    m_body.SetMotionType(Platform::MotionType::Keyframed);
  } else {
    m_body.SetMotionType(Platform::MotionType::Dynamic);
    m_body.linearDamping = LinearDamping;
    m_body.angularDamping = AngularDamping;
  }
}

void RigidBody::SetMass(float mass) {
  Mass = mass;
  DeriveMotionType();
  if (m_body.motionType == Platform::MotionType::Fixed) return;
  const bool wasKeyframed = m_body.motionType == Platform::MotionType::Keyframed;
  if (wasKeyframed) m_body.SetMotionType(Platform::MotionType::Dynamic);
  if (!(Mass >= kMinMass)) Mass = kReplacementMass;
  auto* shape = dynamic_cast<ObjectShape*>(Shape.Get());
  const Platform::PhysicsShape* kitShape = shape ? shape->GetKitShape() : nullptr;
  if (kitShape != m_body.shape) m_body.shape = kitShape;
  m_body.ApplyMassProperties(Platform::ComputeBoxMassProperties(m_body.shape, Mass));
  m_body.massUpdateState = kMassUpdated;
  if (wasKeyframed) DeriveMotionType();
}

void RigidBody::SetLinearDamping(float damping) {
  LinearDamping = AtLeast(damping, kMinDamping);
  m_body.linearDamping = LinearDamping;
}

void RigidBody::SetAngularDamping(float damping) {
  AngularDamping = AtLeast(damping, kMinDamping);
  m_body.angularDamping = AngularDamping;
}

zovVector4 RigidBody::GetAngularVelocity() const {
  const float* v = m_body.angularVelocity;
  return zovVector4{v[0], v[1], v[2], v[3]};
}

void RigidBody::SetAngularVelocity(const zovVector4& velocity) {
  if (IsFixed) return;
  Synchronize();
  m_body.Activate();
  m_body.angularVelocity[0] = velocity.x;
  m_body.angularVelocity[1] = velocity.y;
  m_body.angularVelocity[2] = velocity.z;
  m_body.angularVelocity[3] = velocity.w;
}

void RigidBody::SetMatrix(const zovMatrix44& matrix) {
  m_matrix = matrix;
  Synchronize();
  m_body.Activate();
}

void RigidBody::Synchronize() { std::memcpy(m_body.matrix, &m_matrix, sizeof(m_body.matrix)); }

void RigidBody::SetIsFixed(bool fixed) {
  IsFixed = fixed;
  DeriveMotionType();
}

void RigidBody::SetIsKeyframed(bool keyframed) {
  IsKeyframed = keyframed;
  DeriveMotionType();
  if (!keyframed) m_body.Activate();
}

void RigidBody::SetFurtherFlag2(bool on) {
  FurtherFlag2 = on;
  DeriveMotionType();
}

void RigidBody::SetFurtherFlag3(bool on) {
  FurtherFlag3 = on;
  DeriveMotionType();
}
