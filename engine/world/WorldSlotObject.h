#pragma once
// The world's slot object: the table of eight entity slots a world's AI engine keeps for its
// players. Its primary entry, the first filled slot in slot order, is the local player that
// cameras, competitions and the HUD ask the world root for.
//
// Seam: what fills and empties the slots (the players' AI set-up) belongs to the engine AI layer;
// here the table only keeps them and answers for them.
//
// Slots are written by the world step and read from any thread, so each is one atomic pointer.
#include <atomic>
#include <cstdint>

class Entity;

class WorldSlotObject {
 public:
  static constexpr uint32_t kSlotCount = 8;

  WorldSlotObject() = default;
  virtual ~WorldSlotObject() = default;
  WorldSlotObject(const WorldSlotObject&) = delete;
  WorldSlotObject& operator=(const WorldSlotObject&) = delete;

  // Null past the last slot.
  Entity* GetSlot(uint32_t slot) const;
  // False (nothing stored) past the last slot.
  bool SetSlot(uint32_t slot, Entity* entity);
  // The first non-null slot in slot order, or null when all are empty.
  Entity* GetPrimaryEntry() const;
  // An entity leaves the world: no slot may keep pointing at it, so every slot holding it is
  // emptied. Derived tables may do more.
  virtual void OnEntityRemoved(Entity* entity);
  void Clear();

 private:
  std::atomic<Entity*> m_slots[kSlotCount] = {};
};
