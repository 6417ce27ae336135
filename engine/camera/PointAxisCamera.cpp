#include "engine/camera/PointAxisCamera.h"

#include <cstring>

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_CLASS(PointAxisCamera, Camera)

bool PointAxisCamera::SerializeProperties(BufferedReader& reader) {
  uint32_t distanceBits = 0, factorBits = 0;
  bool framing = false, roll = false, euler = false;
  bool enabled[6] = {};
  if (!reader.ReadU32(distanceBits) || !reader.ReadU32(factorBits) || !reader.ReadBool(framing) ||
      !reader.ReadBool(roll) || !reader.ReadBool(euler))
    return false;
  for (bool& e : enabled)
    if (!reader.ReadBool(e)) return false;
  std::memcpy(&CameraTargetDistance, &distanceBits, 4);
  std::memcpy(&TargetDampingMethod.DampingFactor, &factorBits, 4);
  UseScreenFramingModifier = framing;
  UseRollModifier = roll;
  UseEulerModifier = euler;
  CameraModifier* chain[6] = {&BasePositionOrientation, &FollowTarget, &CameraTarget, &ScreenFraming, &Roll, &Euler};
  for (int i = 0; i < 6; ++i) chain[i]->ModifierEnabled = enabled[i];
  return true;
}

Object* PointAxisCamera::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<PointAxisCamera*>(target)
                      : static_cast<PointAxisCamera*>(ObjectFactory::Create<PointAxisCamera>(0, nullptr));
  if (!copy) return nullptr;
  ManagedObject::Clone(copy);
  copy->DefaultFOV = DefaultFOV;
  copy->CameraTargetDistance = CameraTargetDistance;
  copy->TargetDampingMethod.DampingFactor = TargetDampingMethod.DampingFactor;
  copy->UseScreenFramingModifier = UseScreenFramingModifier;
  copy->UseRollModifier = UseRollModifier;
  copy->UseEulerModifier = UseEulerModifier;
  copy->BasePositionOrientation.CopyFrom(BasePositionOrientation);
  copy->FollowTarget.CopyFrom(FollowTarget);
  copy->CameraTarget.CopyFrom(CameraTarget);
  copy->ScreenFraming.CopyFrom(ScreenFraming);
  copy->Roll.CopyFrom(Roll);
  copy->Euler.CopyFrom(Euler);
  return copy;
}

void PointAxisCamera::Finalize() {
  if (IsFinalized()) return;
  m_damped.method = nullptr;
  ManagedObject::Finalize();
}

void PointAxisCamera::RegisterModifiers() {
  for (CameraModifier* modifier : {static_cast<CameraModifier*>(&BasePositionOrientation),
                                   static_cast<CameraModifier*>(&FollowTarget), static_cast<CameraModifier*>(&CameraTarget),
                                   static_cast<CameraModifier*>(&ScreenFraming), static_cast<CameraModifier*>(&Roll),
                                   static_cast<CameraModifier*>(&Euler)})
    AddModifier(modifier);
}

zovVector4 PointAxisCamera::TargetPosition() const {
  const ITargetTracker* target = GetTarget();
  return target ? target->GetTargetMatrix().GetTranslation() : zovVector4::Zero();
}

void PointAxisCamera::OnActivate() {
  m_damped.method = &TargetDampingMethod;
  if (GetTarget()) {
    m_damped.Reset(TargetPosition());
    GetValues().Set(KeyTargetPosition, m_damped.Get());
  }
  GetValues().Set(KeyActivated, 1.0f);
}

void PointAxisCamera::Update(float seconds) {
  CameraValueMap& values = GetValues();
  m_damped.SetGoal(TargetPosition(), seconds);
  const zovVector4 p = m_damped.Get();
  values.Set(KeyTargetPosition, p);
  values.Set(KeyLookAt, p);
  values.Set(KeyDirection, zovVector4::Zero());
  values.Set(KeyFraming, 0.0f, 0.0f);
  values.Set(KeyAngle, 0.0f);
  values.Set(KeyTargetDistance, CameraTargetDistance);
  if (BasePositionOrientation.ModifierEnabled) BasePositionOrientation.Run(values);
  values.Set(KeyTargetPosition, p);
  if (FollowTarget.ModifierEnabled) FollowTarget.Run(values);
  if (CameraTarget.ModifierEnabled) CameraTarget.Run(values);
  if (ScreenFraming.ModifierEnabled && UseScreenFramingModifier) ScreenFraming.Run(values);
  if (Roll.ModifierEnabled && UseRollModifier) Roll.Run(values);
  if (Euler.ModifierEnabled && UseEulerModifier) Euler.Run(values);
}
