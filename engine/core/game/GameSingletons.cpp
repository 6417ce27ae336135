#include "engine/core/game/GameSingletons.h"

#include <new>

#include "runtime/tolm/memory/Memory.h"

namespace {
GameSingletons* g_holder = nullptr;

BootstrapSingletonRef* SlotRef(const void* storage) {
  return std::launder(static_cast<BootstrapSingletonRef*>(const_cast<void*>(storage)));
}
}  // namespace

bool GameSingletons::Create() {
  Destroy();
  g_holder = Tolm::New<GameSingletons>(nullptr);
  return g_holder != nullptr;
}

void GameSingletons::Destroy() {
  GameSingletons* holder = g_holder;
  g_holder = nullptr;
  if (holder) Tolm::Delete(holder);
}

GameSingletons* GameSingletons::GetInstance() { return g_holder; }

GameSingletons::GameSingletons() {
  for (; m_built < kSlotCount; ++m_built)
    ::new (m_slots[m_built].storage) BootstrapSingletonRef(kSingletons[m_built].objectId, kSingletons[m_built].classId);
}

GameSingletons::~GameSingletons() {
  while (m_built > 0) SlotRef(m_slots[--m_built].storage)->~BootstrapSingletonRef();
}

ManagedObject* GameSingletons::Get(uint32_t slot) const {
  return slot < m_built ? SlotRef(m_slots[slot].storage)->Get() : nullptr;
}
