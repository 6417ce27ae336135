#include "engine/core/game/GameSingletons.h"

#include <new>

#include "engine/reflection/ClassManager.h"
#include "runtime/tolm/logging/Debug.h"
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
  // The game's classes may be missing from this program: their slots stay empty, reported once
  // rather than once per slot.
  ClassManager* classes = ClassManager::GetInstance();
  uint32_t missing = 0;
  for (; m_built < kSlotCount; ++m_built) {
    const Singleton& entry = kSingletons[m_built];
    if (classes && classes->FindClass(entry.classId)) {
      ::new (m_slots[m_built].storage) BootstrapSingletonRef(entry.objectId, entry.classId);
    } else {
      ::new (m_slots[m_built].storage) BootstrapSingletonRef();
      ++missing;
    }
  }
  if (missing)
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "GameSingletons: %u of %u game singleton classes are not in this "
                        "program; their slots stay empty\n", missing, kSlotCount);
  m_weather = ::new (m_weatherStorage) WeatherManager();
}

GameSingletons::~GameSingletons() {
  if (m_weather) m_weather->~WeatherManager();
  m_weather = nullptr;
  while (m_built > 0) SlotRef(m_slots[--m_built].storage)->~BootstrapSingletonRef();
}

ManagedObject* GameSingletons::Get(uint32_t slot) const {
  return slot < m_built ? SlotRef(m_slots[slot].storage)->Get() : nullptr;
}
