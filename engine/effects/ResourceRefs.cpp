#include "engine/effects/ResourceRefs.h"

#include "engine/managed/properties/paths/PropertyPath.h"

void ReleaseResourceRefs(PropertyPathResult* results, uint32_t count) {
  if (!results) return;
  for (uint32_t i = 0; i < count; ++i) results[i].binding.Release();
}
