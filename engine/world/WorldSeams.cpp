#include "engine/world/WorldSeams.h"

#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(IDynamicLoader, ManagedObject)
GLS_REGISTER_CLASS(RegionLayoutManager, ManagedObject)
GLS_REGISTER_CLASS(WorldTransitionPortal, ManagedObject)
GLS_REGISTER_CLASS(NavMeshManager, ManagedObject)
GLS_REGISTER_CLASS(WorldTypeMetaAttribute, ManagedObject)

static_assert(WorldTypeMetaAttribute::kClassId == 0x727339F5u);
