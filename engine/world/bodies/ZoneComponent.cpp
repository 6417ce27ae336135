#include "engine/world/bodies/ZoneComponent.h"

#include <cmath>

#include "engine/managed/ClassRegistration.h"
#include "engine/world/entities/Entity.h"

GLS_REGISTER_CLASS(ZoneComponent, Component)

zovMatrix44 ZoneShape::GetWorldMatrix() const {
  zovMatrix44 world = LocalMatrix;
  if (auto* entity = dynamic_cast<BaseEntity*>(m_owner.Get())) zovMatrix44::MultiplyInto(world, entity->GetWorldMatrix(), LocalMatrix);
  return world;
}

bool ZoneShape::Contains(const zovVector4& point) const {
  zovMatrix44 inverse = GetWorldMatrix();
  inverse.InvertRigid();
  zovVector4 local;
  inverse.TransformPoint(point, local);
  const bool inX = local.x >= Min.x && local.x <= Max.x;
  const bool inZ = local.z >= Min.z && local.z <= Max.z;
  if (Activation == ZoneActivationTypePlane) return inX && inZ;
  return inX && inZ && local.y >= Min.y && local.y <= Max.y;
}

void ZoneShape::GetWorldBounds(zovVector4& min, zovVector4& max) const {
  const zovMatrix44 world = GetWorldMatrix();
  min = zovVector4{INFINITY, INFINITY, INFINITY, 0.0f};
  max = zovVector4{-INFINITY, -INFINITY, -INFINITY, 0.0f};
  for (int corner = 0; corner < 8; ++corner) {
    const zovVector4 p{(corner & 1) ? Max.x : Min.x, (corner & 2) ? Max.y : Min.y, (corner & 4) ? Max.z : Min.z, 0.0f};
    zovVector4 w;
    world.TransformPoint(p, w);
    min = zovVector4::Min(min, w);
    max = zovVector4::Max(max, w);
  }
  min.w = max.w = 0.0f;
}

bool ZoneShape::SetMinCorner(const zovVector4& corner) {
  if (Activation != ZoneActivationTypePlane) return false;
  bool changed = false;
  if (Max.x - corner.x >= kMinPlaneSpan) Min.x = corner.x, changed = true;
  if (Max.z - corner.z >= kMinPlaneSpan) Min.z = corner.z, changed = true;
  Min.y = corner.y;
  return changed;
}

bool ZoneShape::SetMaxCorner(const zovVector4& corner) {
  if (Activation != ZoneActivationTypePlane) return false;
  bool changed = false;
  if (corner.x - Min.x >= kMinPlaneSpan) Max.x = corner.x, changed = true;
  if (corner.z - Min.z >= kMinPlaneSpan) Max.z = corner.z, changed = true;
  Max.y = corner.y;
  return changed;
}

ZoneComponent::~ZoneComponent() { m_occupants.Reset(); }

void ZoneComponent::OnReset(uint32_t mode, void* argument) {
  Component::OnReset(mode, argument);
  ResetOccupancy();
  Handle owner;
  if (GetOwner()) owner.FromObject(GetOwner());
  Shape.SetOwnerEntity(owner);
}

void ZoneComponent::AddToPhysicsWorld(World* world) {
  Handle owner;
  if (GetOwner()) owner.FromObject(GetOwner());
  Shape.SetOwnerEntity(owner);
  m_physicsWorld = world;
}

void ZoneComponent::RemoveFromPhysicsWorld(World* /*world*/) {
  m_physicsWorld = nullptr;
  while (!m_occupants.IsEmpty()) {
    const Handle last = m_occupants[m_occupants.Count() - 1];
    m_occupants.RemoveAt(m_occupants.Count() - 1);
    OnEntityLeft(dynamic_cast<Entity*>(last.Get()));
  }
}

void ZoneComponent::ReportOccupant(Entity* entity, bool inside) {
  if (!entity) return;
  Handle handle;
  handle.FromObject(entity);
  Handle* found = m_occupants.Find(handle);
  if (inside) {
    if (found || !m_occupants.PushBack(handle)) return;
    OnEntityEntered(entity);
  } else {
    if (!found) return;
    m_occupants.RemoveAt(m_occupants.IndexOf(found));
    OnEntityLeft(entity);
  }
}

void ZoneComponent::ResetOccupancy() {
  m_occupants.Reset();
  EntryCount = 0;
}

void ZoneComponent::OnEntityEntered(Entity* /*entity*/) { EntryCount = static_cast<uint16_t>(EntryCount + 1); }

void ZoneComponent::OnEntityLeft(Entity* /*entity*/) {
  if (EntryCount < EntryLimit) return;
  if (DeactivateOnUse) {
    EntryCount = 0xFFFF;
    if (GetOwner()) GetOwner()->SetComponentsEnabled(1);
  } else {
    EntryCount = 0;
  }
}
