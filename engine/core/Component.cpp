#include "engine/core/Component.h"

#include <cstddef>

#include "engine/managed/ClassRegistration.h"

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kSlotsProperties[] = {
    MakeProperty(0x1, "Mask", 0, TypeCode::Kind(ValueKind::U8), offsetof(ActiveSlots, mask)),
};
PropertyRecord kComponentProperties[] = {
    MakeProperty(0x1 | PropertyFlag::Embedded, "ActiveSlots", ActiveSlots::kClassId, TypeCode::Kind(ValueKind::BaseObject),
                 offsetof(Component, activeSlots)),
};
#pragma GCC diagnostic pop
}  // namespace

namespace {
Component::Scheduler g_scheduler;
}

Component::Component() { SetActiveSlots(kAllSlots); }

void Component::SetScheduler(const Scheduler& scheduler) { g_scheduler = scheduler; }
const Component::Scheduler& Component::GetScheduler() { return g_scheduler; }

void Component::SetPaused(const Handle& entry, bool paused) {
  if (paused) {
    if (!pauseEntries.Find(entry)) pauseEntries.PushBack(entry);
    OnPauseEntryAdded(entry);
  } else {
    OnPauseEntryRemoved(entry);
    pauseEntries.FindAndErase(entry);
    // Storage goes with the last entry.
    if (pauseEntries.IsEmpty()) pauseEntries.Reset();
  }
}

void Component::SetActiveSlots(uint8_t mask) {
  if (activeSlots.mask == mask) return;
  activeSlots.mask = mask;
  SetEnabled(true);
}

void Component::OnReset(uint32_t mode, void*) {
  if (mode == 0 || mode == 2) SetActive((activeSlots.mask & 1u) != 0);
}

void Component::SetLinked(bool link, uint32_t object) {
  if (link) {
    if (!links.Find(object)) links.PushBack(object);
    AddedToWorld(reinterpret_cast<void*>(static_cast<uintptr_t>(object)));
  } else {
    RemovedFromWorld(reinterpret_cast<void*>(static_cast<uintptr_t>(object)));
    links.FindAndErase(object);
  }
}

void ComponentList::Add(Component* component) {
  if (!component) return;
  m_components.PushBack(component);
  if ((component->updateGroups & Component::kSchedulerGroups) == 0 && m_group != Component::kSpecialGroup &&
      g_scheduler.registerComponent)
    g_scheduler.registerComponent(component);
  component->updateGroups |= 1u << m_group;
}

void ComponentList::Remove(Component* component) {
  if (!component || (component->updateGroups & (1u << m_group)) == 0) return;
  m_components.FindAndErase(component);
  component->updateGroups &= ~(1u << m_group);
  if ((component->updateGroups & Component::kSchedulerGroups) == 0 && m_group != Component::kSpecialGroup &&
      g_scheduler.unregisterComponent)
    g_scheduler.unregisterComponent(component);
}

void ComponentList::Clear() {
  for (uint32_t i = 0; i < m_components.Count(); ++i) {
    Component* component = m_components[i];
    component->updateGroups &= ~(1u << m_group);
    if ((component->updateGroups & Component::kSchedulerGroups) == 0 && m_group != Component::kSpecialGroup &&
        g_scheduler.unregisterComponent)
      g_scheduler.unregisterComponent(component);
  }
  m_components.SetCount(0);
}

void ComponentClassFilter::AddClassID(uint32_t classId) { m_classIds.PushBackUnique(classId); }
void ComponentClassFilter::AddClass(const ClassDescriptor* descriptor) {
  if (descriptor) m_classes.PushBackUnique(descriptor);
}

bool ComponentClassFilter::Accepts(const Object* object) const {
  if (!object) return false;
  const ClassDescriptor* stop = Component::GetStaticDescriptor();
  for (const ClassDescriptor* d = object->GetClassInfo(); d && d != stop; d = d->parent) {
    if (m_classes.Find(d) || m_classIds.Find(d->classId)) return true;
  }
  return false;
}

GLS_REGISTER_STRUCT(ActiveSlots, .properties = PropertyTable(kSlotsProperties))
GLS_REGISTER_CLASS(Component, ManagedObject, .properties = PropertyTable(kComponentProperties))

static_assert(ActiveSlots::kClassId == 0x3C6C77C8u);
