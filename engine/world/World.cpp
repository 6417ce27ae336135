#include "engine/world/World.h"

#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(World, ManagedObject)

void World::Unload() {
  m_unloading.store(true, std::memory_order_release);
  m_state.store(State_Unloading, std::memory_order_release);
}

void World::OnLoaded(uint32_t dataSourceId, uint32_t loadTag) {
  m_dataSourceId = dataSourceId;
  m_loadTag = loadTag;
}
