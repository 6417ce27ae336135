#include "engine/world/streaming/PortalEvents.h"

#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"

GLS_REGISTER_CLASS(PortalEvent, Event)
GLS_REGISTER_CLASS(PortalSwitchPlaneEvent, Event)
GLS_REGISTER_CLASS(DynamicLoadingDebugModeEvent, Event)

namespace {
template <typename T>
T* CloneTarget(Object* target) {
  return target ? dynamic_cast<T*>(target) : Tolm::New<T>(nullptr);
}
}  // namespace

Event* PortalEvent::Duplicate() const { return Tolm::New<PortalEvent>(nullptr, *this); }

Object* PortalEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<PortalEvent>(target);
  if (!copy) return nullptr;
  Event::Clone(copy);
  // The portal is recorded so a portal cloned in the same scope is named by its copy.
  CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->Portal), Portal);
  copy->Collider = Collider;
  copy->IsEntering = IsEntering;
  return copy;
}

Event* PortalSwitchPlaneEvent::Duplicate() const { return Tolm::New<PortalSwitchPlaneEvent>(nullptr, *this); }

Object* PortalSwitchPlaneEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<PortalSwitchPlaneEvent>(target);
  if (!copy) return nullptr;
  Event::Clone(copy);
  CloneContext::RecordRawRef(reinterpret_cast<void**>(&copy->Plane), Plane);
  copy->FacingPlane = FacingPlane;
  return copy;
}

Event* DynamicLoadingDebugModeEvent::Duplicate() const {
  return Tolm::New<DynamicLoadingDebugModeEvent>(nullptr, *this);
}

Object* DynamicLoadingDebugModeEvent::Clone(Object* target) const {
  auto* copy = CloneTarget<DynamicLoadingDebugModeEvent>(target);
  if (!copy) return nullptr;
  Event::Clone(copy);
  copy->DebugMode = DebugMode;
  return copy;
}

namespace PortalChannels {
// Kept for the process: a channel is a handle object, and the handle manager may be gone by the
// time static destructors run.
Channel* GetPortalChannel() {
  static Channel* channel = new Channel();
  return channel;
}
Channel* GetTeleportChannel() {
  static Channel* channel = new Channel();
  return channel;
}
Channel* GetDynamicLoadingDebugChannel() {
  static Channel* channel = new Channel();
  return channel;
}
}  // namespace PortalChannels
