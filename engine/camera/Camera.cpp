#include "engine/camera/Camera.h"

#include "engine/managed/ClassRegistration.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_CLASS(CameraModifier, ManagedObject, .flags = ClassFlag::Abstract)
GLS_REGISTER_CLASS(BasePositionOrientationModifier, CameraModifier)
GLS_REGISTER_CLASS(FollowTargetModifier, CameraModifier)
GLS_REGISTER_CLASS(CameraTargetModifier, CameraModifier)
GLS_REGISTER_CLASS(ScreenFramingModifier, CameraModifier)
GLS_REGISTER_CLASS(RollModifier, CameraModifier)
GLS_REGISTER_CLASS(EulerModifier, CameraModifier)
GLS_REGISTER_CLASS(Camera, ManagedObject, .flags = ClassFlag::Abstract)

bool CameraModifier::SerializeProperties(BufferedReader& reader) {
  bool enabled = false;
  if (!reader.ReadBool(enabled)) return false;
  ModifierEnabled = enabled;
  return true;
}

void Camera::AddModifier(CameraModifier* modifier) {
  if (!modifier || m_modifiers.Find(modifier)) return;
  if (m_modifiers.PushBack(modifier)) modifier->SetOwner(this);
}

void Camera::Initialize() { RegisterModifiers(); }

void Camera::Activate() { OnActivate(); }
