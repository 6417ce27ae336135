#include "engine/core/game/GameObject.h"

#include <new>

#include "engine/core/game/GameSingletons.h"

namespace {
GameObject* g_game = nullptr;

BootstrapSingletonRef* SlotRef(void* storage) { return std::launder(static_cast<BootstrapSingletonRef*>(storage)); }
}  // namespace

GameObject::GameObject(bool deferred) : m_loader(deferred) {
  g_game = this;
  for (; m_built < kSingletonCount; ++m_built) {
    if (m_built == kHolderPosition) (void)GameSingletons::Create();
    ::new (m_slots[m_built].storage) BootstrapSingletonRef(kSingletons[m_built].objectId, kSingletons[m_built].classId);
  }
}

GameObject::~GameObject() {
  while (m_built > 0) {
    SlotRef(m_slots[--m_built].storage)->~BootstrapSingletonRef();
    if (m_built == kHolderPosition) GameSingletons::Destroy();
  }
  if (g_game == this) g_game = nullptr;
}

GameObject* GameObject::GetInstance() { return g_game; }

ManagedObject* GameObject::GetSingleton(uint32_t index) const {
  if (index >= m_built) return nullptr;
  return SlotRef(const_cast<unsigned char*>(m_slots[index].storage))->Get();
}
