#include "engine/world/WorldSeams.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"
#include "engine/world/entities/Entity.h"

namespace {
void GetPortalPosition(const void* instance, void* value) {
  *static_cast<zovVector3*>(value) = static_cast<const WorldTransitionPortal*>(instance)->GetLinkedEntityPosition();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kPortalProperties[] = {
    MakeProperty(0x1, "LinkedEntity", StringId("Entity"), TypeCode::Kind(ValueKind::Reference),
                 offsetof(WorldTransitionPortal, LinkedEntity)),
    // No storage: flags 0 keep it out of the stored form.
    MakeProperty(PropertyFlag::HasGetter, "LinkedEntityPosition", 0, TypeCode::Kind(ValueKind::Vector3), 0, 0,
                 &GetPortalPosition),
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(IDynamicLoader, ManagedObject)
GLS_REGISTER_CLASS(RegionLayoutManager, ManagedObject)
GLS_REGISTER_CLASS(WorldTransitionPortal, ManagedObject, .properties = PropertyTable(kPortalProperties))
GLS_REGISTER_CLASS(NavMeshManager, ManagedObject)
GLS_REGISTER_CLASS(WorldTypeMetaAttribute, ManagedObject)

static_assert(WorldTypeMetaAttribute::kClassId == 0x727339F5u);

zovVector3 WorldTransitionPortal::GetLinkedEntityPosition() const {
  // Handle::Get applies the reachability rule: the object as is on the main thread, elsewhere
  // only while the handle marks it loaded.
  if (const auto* entity = dynamic_cast<const BaseEntity*>(static_cast<const ManagedObject*>(LinkedEntity.Get()))) {
    const zovVector4 position = entity->GetWorldMatrix().GetTranslation();
    return {position.x, position.y, position.z};
  }
  return {0.0f, 0.0f, 0.0f};
}
