#include "engine/managed/ObjectManager.h"

#include "engine/object/ClassDescriptor.h"
#include "runtime/tolm/Memory.h"

namespace {

std::atomic<ObjectManager*> g_instance{nullptr};

uint64_t Key(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

ObjectManager::ObjectManager() {
  ObjectManager* expected = nullptr;
  if (g_instance.compare_exchange_strong(expected, this)) {
    m_published = true;
    HandleManager& handles = HandleManager::Instance();
    m_previousHandleHooks = handles.GetObjectHooks();
    handles.SetObjectHooks(&m_handleHooks);
    m_previousDescriptorHook = SetRegisterObjectHook(&DescriptorHook);
  }
}

ObjectManager::~ObjectManager() {
  if (m_published) {
    SetRegisterObjectHook(m_previousDescriptorHook);
    HandleManager::Instance().SetObjectHooks(m_previousHandleHooks);
    g_instance.store(nullptr);
  }
  {
    Tolm::ScopedLock lock(&m_lock);
    m_byId.Release();
    m_byObject.Release();
    m_views.Release();
    m_byView.Release();
  }
  m_lock.Destroy();
}

ObjectManager* ObjectManager::GetInstance() { return g_instance.load(std::memory_order_acquire); }

// Objects made by a descriptor's default create function: they come here built or about to be
// built, and have no handle view the registry could know of.
void ObjectManager::DescriptorHook(void* memory, uint32_t objectId, uint32_t replace) {
  if (ObjectManager* manager = GetInstance()) manager->RegisterObject(memory, objectId, replace != 0);
}

void ObjectManager::EraseIdLocked(uint32_t id) {
  uint64_t value = 0;
  if (!m_byId.Find(id, &value)) return;
  m_byId.Erase(id);
  m_byObject.Erase(value & ~kReserved);
  uint64_t view = 0;
  if (m_views.Find(id, &view)) {
    m_views.Erase(id);
    m_byView.Erase(view);
  }
}

bool ObjectManager::RegisterLocked(void* object, uint32_t id, bool replace, bool publish) {
  if (!object || id == 0) return false;
  uint64_t found = 0;
  const bool idTaken = m_byId.Find(id, &found);
  if (idTaken && (found & ~kReserved) == Key(object)) {
    // Already under this id: only a replacing registration refreshes it.
    if (!replace) return false;
  } else {
    uint64_t ownId = 0;
    const bool hasId = m_byObject.Find(Key(object), &ownId);
    if (!replace && (idTaken || hasId)) return false;
    if (idTaken) EraseIdLocked(id);
    if (hasId) EraseIdLocked(static_cast<uint32_t>(ownId));
  }
  if (!m_byId.Insert(id, Key(object) | (publish ? 0 : kReserved))) return false;
  if (!m_byObject.Insert(Key(object), id)) {
    m_byId.Erase(id);
    return false;
  }
  return true;
}

bool ObjectManager::RegisterObject(void* object, uint32_t id, bool replace) {
  Tolm::ScopedLock lock(&m_lock);
  return RegisterLocked(object, id, replace, true);
}

bool ObjectManager::RegisterObject(void* object, uint32_t id, bool replace, HandleObject* handleView) {
  Tolm::ScopedLock lock(&m_lock);
  if (!RegisterLocked(object, id, replace, true)) return false;
  SetViewLocked(id, handleView);
  return true;
}

void ObjectManager::SetViewLocked(uint32_t id, HandleObject* handleView) {
  if (!handleView) return;
  uint64_t viewId = 0;
  // A view that names another registered object is left to that object.
  if (m_byView.Find(Key(handleView), &viewId) && viewId != id) return;
  if (!m_views.Insert(id, Key(handleView)) || !m_byView.Insert(Key(handleView), id)) {
    // Without room for the view the object stays reachable by id alone.
    m_views.Erase(id);
  }
}

void ObjectManager::RegisterNoReplace(void* object, uint32_t id, ObjectManager* manager) {
  if (manager) manager->RegisterObject(object, id, false);
}

bool ObjectManager::ReserveObject(void* memory, uint32_t id) {
  Tolm::ScopedLock lock(&m_lock);
  return RegisterLocked(memory, id, false, false);
}

void ObjectManager::PublishObject(void* memory, HandleObject* handleView) {
  if (!memory) return;
  Tolm::ScopedLock lock(&m_lock);
  uint64_t id = 0, value = 0;
  if (!m_byObject.Find(Key(memory), &id) || !m_byId.Find(id, &value) || (value & kReserved) == 0) return;
  SetViewLocked(static_cast<uint32_t>(id), handleView);
  m_byId.Insert(id, value & ~kReserved);
}

bool ObjectManager::UnregisterObject(const void* object) {
  if (!object) return false;
  Tolm::ScopedLock lock(&m_lock);
  uint64_t id = 0;
  if (!m_byObject.Find(Key(object), &id)) return false;
  EraseIdLocked(static_cast<uint32_t>(id));
  return true;
}

void* ObjectManager::FindObject(uint32_t id) {
  Tolm::ScopedLock lock(&m_lock);
  uint64_t value = 0;
  if (!m_byId.Find(id, &value) || (value & kReserved) != 0) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

uint32_t ObjectManager::FindObjectID(const void* object) {
  if (!object) return 0;
  Tolm::ScopedLock lock(&m_lock);
  uint64_t id = 0;
  return m_byObject.Find(Key(object), &id) ? static_cast<uint32_t>(id) : 0;
}

uint32_t ObjectManager::NextFreeIdLocked() {
  uint64_t found = 0;
  uint32_t id = 0;
  do {
    id = m_nextId.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0 || m_byId.Find(id, &found));
  return id;
}

uint32_t ObjectManager::GetObjectID(void* object, bool create) {
  if (!object) return 0;
  Tolm::ScopedLock lock(&m_lock);
  uint64_t id = 0;
  if (m_byObject.Find(Key(object), &id)) return static_cast<uint32_t>(id);
  if (!create) return 0;
  const uint32_t fresh = NextFreeIdLocked();
  return RegisterLocked(object, fresh, false, true) ? fresh : 0;
}

uint32_t ObjectManager::GetCount() {
  Tolm::ScopedLock lock(&m_lock);
  return m_byId.Count();
}

HandleObject* ObjectManager::FindViewLocked(uint32_t id) {
  uint64_t value = 0, view = 0;
  if (!m_byId.Find(id, &value) || (value & kReserved) != 0) return nullptr;
  return m_views.Find(id, &view) ? reinterpret_cast<HandleObject*>(static_cast<uintptr_t>(view)) : nullptr;
}

HandleObject* ObjectManager::HandleHooks::FindObject(uint32_t id) {
  Tolm::ScopedLock lock(&m_owner->m_lock);
  return m_owner->FindViewLocked(id);
}

uint32_t ObjectManager::HandleHooks::GetObjectID(HandleObject* object, bool create) {
  if (!object) return 0;
  ObjectManager& m = *m_owner;
  Tolm::ScopedLock lock(&m.m_lock);
  uint64_t id = 0;
  if (m.m_byView.Find(Key(object), &id)) return static_cast<uint32_t>(id);
  // An object registered at the view's own address (no separate view recorded yet).
  if (m.m_byObject.Find(Key(object), &id)) {
    if (m.m_views.Insert(id, Key(object)) && m.m_byView.Insert(Key(object), id)) return static_cast<uint32_t>(id);
    m.m_views.Erase(id);
    return static_cast<uint32_t>(id);
  }
  if (!create) return 0;
  const uint32_t fresh = m.NextFreeIdLocked();
  if (!m.RegisterLocked(object, fresh, false, true)) return 0;
  if (!m.m_views.Insert(fresh, Key(object)) || !m.m_byView.Insert(Key(object), fresh)) m.m_views.Erase(fresh);
  return fresh;
}

void ObjectManager::HandleHooks::DestroyObject(HandleObject* object) {
  if (!object) return;
  {
    ObjectManager& m = *m_owner;
    Tolm::ScopedLock lock(&m.m_lock);
    uint64_t id = 0;
    if (m.m_byView.Find(Key(object), &id) || m.m_byObject.Find(Key(object), &id))
      m.EraseIdLocked(static_cast<uint32_t>(id));
  }
  Tolm::Delete(object);
}
