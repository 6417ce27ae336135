#include "engine/world/streaming/PortalComponent.h"

#include <cstring>
#include <mutex>

#include "engine/logic/EventQueue.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/World.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/streaming/PortalEvents.h"
#include "platform/physics/PhysicsWorld.h"

GLS_REGISTER_CLASS(PortalComponent, ZoneComponent)

namespace {

struct Registry {
  std::mutex lock;
  EngineArray<PortalSwitchingPlane*> planes;  // construction order
};

Registry& GetRegistry() {
  static Registry* registry = new Registry();  // outlives planes destroyed by static destructors
  return *registry;
}

std::mutex g_attachedLock;
EngineArray<PortalComponent*> g_attached;

bool PortalComponentReadFloats(BufferedReader& reader, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t bits = 0;
    if (!reader.ReadU32(bits)) return false;
    std::memcpy(&out[i], &bits, 4);
  }
  return true;
}

}  // namespace

// ---- PortalSwitchingPlane ----

PortalSwitchingPlane::PortalSwitchingPlane() {
  PlaneShape.Activation = ZoneShape::ZoneActivationTypePlane;
  PlaneShape.Min = zovVector4{-5.0f, 0.01f, -5.0f, 0.0f};
  PlaneShape.Max = zovVector4{5.0f, 0.01f, 5.0f, 0.0f};
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.planes.PushBack(this);
}

PortalSwitchingPlane::~PortalSwitchingPlane() {
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (PortalSwitchingPlane** at = registry.planes.Find(this)) registry.planes.RemoveAt(registry.planes.IndexOf(at));
  }
  if (m_phantom) {
    m_phantom->SetListener(nullptr);
    Platform::ReleasePhantom(m_phantom);
  }
  m_overlapping.Reset();
}

bool PortalSwitchingPlane::Read(BufferedReader& reader) {
  float corners[8];
  uint32_t division = 0;
  if (!PortalComponentReadFloats(reader, corners, 8) || !reader.ReadU32(division)) return false;
  PlaneShape.Min = zovVector4{corners[0], corners[1], corners[2], corners[3]};
  PlaneShape.Max = zovVector4{corners[4], corners[5], corners[6], corners[7]};
  DivisionID = division;
  return true;
}

void PortalSwitchingPlane::CopyFrom(const PortalSwitchingPlane& source) {
  PlaneShape.Activation = source.PlaneShape.Activation;
  PlaneShape.LocalMatrix = source.PlaneShape.LocalMatrix;
  PlaneShape.Min = source.PlaneShape.Min;
  PlaneShape.Max = source.PlaneShape.Max;
  DivisionID = source.DivisionID;
}

zovVector4 PortalSwitchingPlane::GetWorldPosition() const { return PlaneShape.GetWorldMatrix().GetTranslation(); }

zovVector4 PortalSwitchingPlane::GetWorldNormal() const {
  // The shape's world matrix already carries the owning entity's rotation.
  zovVector4 normal = PlaneShape.GetWorldMatrix().GetRow(1);
  normal.w = 0.0f;
  return normal;
}

void PortalSwitchingPlane::AddToPhysicsWorld(World* world) {
  Handle owner;
  if (m_owner) owner.FromObject(m_owner);
  PlaneShape.SetOwnerEntity(owner);
  zovVector4 min, max;
  PlaneShape.GetWorldBounds(min, max);
  const float lo[3] = {min.x - kPhantomMargin, min.y, min.z - kPhantomMargin};
  const float hi[3] = {max.x + kPhantomMargin, max.y, max.z + kPhantomMargin};
  if (!m_phantom) {
    m_phantom = Platform::AllocatePhantom(lo, hi);
    m_phantom->SetListener(this);
  }
  {
    Platform::PhysicsWorld* current = m_phantom->GetWorld();
    std::unique_lock<std::mutex> guard;
    if (current) guard = std::unique_lock<std::mutex>(current->GetLock());
    m_phantom->SetCollisionLayer(kPhantomLayer);
    m_phantom->SetBox(lo, hi);
  }
  if (world && world->GetPhysicsWorld() && !m_phantom->GetWorld()) Platform::AddPhantom(*world->GetPhysicsWorld(), m_phantom);
}

void PortalSwitchingPlane::RemoveFromPhysicsWorld(World* /*world*/) {
  if (!m_phantom) return;
  m_phantom->SetListener(nullptr);
  Platform::ReleasePhantom(m_phantom);  // leaves its world under that world's lock first
  m_phantom = nullptr;
  m_overlapping.Reset();
}

void PortalSwitchingPlane::OnOverlapBegin(void* user) {
  auto* entity = static_cast<Entity*>(user);
  if (!entity) return;
  Handle handle;
  handle.FromObject(entity);
  if (!m_overlapping.Find(handle)) m_overlapping.PushBack(handle);
}

void PortalSwitchingPlane::OnOverlapEnd(void* user) {
  auto* entity = static_cast<Entity*>(user);
  if (!entity) return;
  Handle handle;
  handle.FromObject(entity);
  if (Handle* found = m_overlapping.Find(handle)) m_overlapping.RemoveAt(m_overlapping.IndexOf(found));
}

void PortalSwitchingPlane::QueryOccupants() {
  m_inside = false;
  m_facing = false;
  // A copy: a handler may move entities and so change the overlap list.
  const EngineArray<Handle> overlapping(m_overlapping);
  const zovVector4 normal = GetWorldNormal();
  for (const Handle& handle : overlapping) {
    auto* entity = dynamic_cast<Entity*>(handle.Get());
    if (!entity) continue;
    const zovVector4 position = entity->GetWorldMatrix().GetTranslation();
    if (!PlaneShape.Contains(position)) continue;
    m_inside = true;
    zovVector4 up = entity->GetWorldMatrix().GetRow(1);
    up.w = 0.0f;
    const float d = zovVector4::Dot(up, normal);
    if (d > 0.0f && d < 1.0f) m_facing = true;
    PortalSwitchPlaneEvent event;
    event.Plane = this;
    event.FacingPlane = m_facing;
    EventSystem::BroadcastNow(&event, PortalChannels::GetPortalChannel());
  }
}

namespace PortalPlaneRegistry {
void ForEach(const std::function<void(const PortalSwitchingPlane&)>& visit) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (PortalSwitchingPlane* plane : registry.planes) visit(*plane);
}
uint32_t GetCount() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.planes.Count();
}
}  // namespace PortalPlaneRegistry

// ---- PortalComponent ----

PortalComponent::~PortalComponent() {
  if (m_listed) {
    std::lock_guard<std::mutex> guard(g_attachedLock);
    if (PortalComponent** at = g_attached.Find(this)) g_attached.RemoveAt(g_attached.IndexOf(at));
  }
}

bool PortalComponent::SerializeProperties(BufferedReader& reader) {
  PortalSwitchingPlane left, right;
  if (!left.Read(reader) || !right.Read(reader)) return false;
  LeftPlane.CopyFrom(left);
  RightPlane.CopyFrom(right);
  return true;
}

Object* PortalComponent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<PortalComponent*>(target) : static_cast<PortalComponent*>(ObjectFactory::Create<PortalComponent>(0, nullptr));
  if (!copy) return nullptr;
  ManagedObject::Clone(copy);
  copy->DeactivateOnUse = DeactivateOnUse;
  copy->EntryLimit = EntryLimit;
  copy->Shape = Shape;
  copy->LeftPlane.CopyFrom(LeftPlane);
  copy->RightPlane.CopyFrom(RightPlane);
  return copy;
}

void PortalComponent::Finalize() {
  if (IsFinalized()) return;
  ManagedObject::Finalize();
}

void PortalComponent::Refresh() {
  if (!ShouldRefresh()) return;
  ZoneComponent::Refresh();
  LeftPlane.QueryOccupants();
  RightPlane.QueryOccupants();
}

void PortalComponent::AddToPhysicsWorld(World* world) {
  ZoneComponent::AddToPhysicsWorld(world);
  LeftPlane.SetOwningEntity(GetOwner());
  RightPlane.SetOwningEntity(GetOwner());
  LeftPlane.AddToPhysicsWorld(world);
  RightPlane.AddToPhysicsWorld(world);
  std::lock_guard<std::mutex> guard(g_attachedLock);
  if (!m_listed) m_listed = g_attached.PushBack(this) != nullptr;
}

void PortalComponent::RemoveFromPhysicsWorld(World* world) {
  LeftPlane.RemoveFromPhysicsWorld(world);
  RightPlane.RemoveFromPhysicsWorld(world);
  LeftPlane.SetOwningEntity(nullptr);
  RightPlane.SetOwningEntity(nullptr);
  ZoneComponent::RemoveFromPhysicsWorld(world);
  std::lock_guard<std::mutex> guard(g_attachedLock);
  if (m_listed) {
    if (PortalComponent** at = g_attached.Find(this)) g_attached.RemoveAt(g_attached.IndexOf(at));
    m_listed = false;
  }
}

uint32_t PortalComponent::GetAttachedCount() {
  std::lock_guard<std::mutex> guard(g_attachedLock);
  return g_attached.Count();
}

void PortalComponent::OnEntityEntered(Entity* entity) {
  m_entered = true;
  Broadcast(entity, true);
}

void PortalComponent::OnEntityLeft(Entity* entity) {
  m_entered = false;
  Broadcast(entity, false);
}

void PortalComponent::Broadcast(Entity* entity, bool entering) {
  PortalEvent event;
  event.Portal = this;
  if (entity) event.Collider.FromObject(entity);
  event.IsEntering = entering;
  EventSystem::BroadcastNow(&event, PortalChannels::GetPortalChannel());
}
