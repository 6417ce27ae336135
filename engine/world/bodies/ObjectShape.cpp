#include "engine/world/bodies/ObjectShape.h"

#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(ObjectShape, ManagedObject)

bool ObjectShape::GetExtents(zovVector4&, zovVector4&) const { return false; }
