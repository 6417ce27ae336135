#pragma once
// The events of portal streaming and the engine channels they travel on. A portal component
// broadcasts PortalEvent when an entity enters or leaves its zone, a switching plane broadcasts
// PortalSwitchPlaneEvent for every entity standing in it; both go out at once on the portal
// channel. Teleports and the dynamic-loading debug switch have channels of their own.
#include <cstdint>

#include "engine/logic/Event.h"
#include "engine/logic/events/EntityEvent.h"
#include "system/handles/Handle.h"
#include "system/math/Matrix.h"

class PortalComponent;
class PortalSwitchingPlane;

class PortalEvent : public Event {
  GLS_CLASS(PortalEvent)
  PortalEvent() = default;
  PortalEvent(const PortalEvent&) = default;
  PortalEvent& operator=(const PortalEvent&) = default;
  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;

  PortalComponent* Portal = nullptr;
  Handle Collider;
  bool IsEntering = false;
};

class PortalSwitchPlaneEvent : public Event {
  GLS_CLASS(PortalSwitchPlaneEvent)
  PortalSwitchPlaneEvent() = default;
  PortalSwitchPlaneEvent(const PortalSwitchPlaneEvent&) = default;
  PortalSwitchPlaneEvent& operator=(const PortalSwitchPlaneEvent&) = default;
  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;

  PortalSwitchingPlane* Plane = nullptr;
  bool FacingPlane = false;
};

class DynamicLoadingDebugModeEvent : public Event {
  GLS_CLASS(DynamicLoadingDebugModeEvent)
  DynamicLoadingDebugModeEvent() = default;
  DynamicLoadingDebugModeEvent(const DynamicLoadingDebugModeEvent&) = default;
  DynamicLoadingDebugModeEvent& operator=(const DynamicLoadingDebugModeEvent&) = default;
  Event* Duplicate() const override;
  Object* Clone(Object* target) const override;

  bool DebugMode = false;
};

// The engine's channels of portal streaming (seam: the engine object will own them). Created on
// first use and kept for the process.
namespace PortalChannels {
Channel* GetPortalChannel();
Channel* GetTeleportChannel();
Channel* GetDynamicLoadingDebugChannel();
}  // namespace PortalChannels
