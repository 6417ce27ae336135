#include "engine/world/WorldSlotObject.h"

Entity* WorldSlotObject::GetSlot(uint32_t slot) const {
  return slot < kSlotCount ? m_slots[slot].load(std::memory_order_acquire) : nullptr;
}

bool WorldSlotObject::SetSlot(uint32_t slot, Entity* entity) {
  if (slot >= kSlotCount) return false;
  m_slots[slot].store(entity, std::memory_order_release);
  return true;
}

Entity* WorldSlotObject::GetPrimaryEntry() const {
  for (const std::atomic<Entity*>& slot : m_slots)
    if (Entity* entity = slot.load(std::memory_order_acquire)) return entity;
  return nullptr;
}

void WorldSlotObject::OnEntityRemoved(Entity* entity) {
  if (!entity) return;
  // Only a slot still holding this entity is emptied; one refilled meanwhile keeps its new entry.
  for (std::atomic<Entity*>& slot : m_slots) {
    Entity* expected = entity;
    slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
}

void WorldSlotObject::Clear() {
  for (std::atomic<Entity*>& slot : m_slots) slot.store(nullptr, std::memory_order_release);
}
