#include "engine/world/WorldSeams.h"

#include "engine/managed/ClassRegistration.h"

GLS_REGISTER_CLASS(IDynamicLoader, ManagedObject)
GLS_REGISTER_CLASS(RegionLayoutManager, ManagedObject)
GLS_REGISTER_CLASS(WorldTransitionPortal, ManagedObject)
GLS_REGISTER_CLASS(NavMeshManager, ManagedObject)
GLS_REGISTER_CLASS(ActivationEventListener, EventListener)
GLS_REGISTER_CLASS(WorldTypeMetaAttribute, ManagedObject)

static_assert(WorldTypeMetaAttribute::kClassId == 0x727339F5u);

ActivationEventListener::ActivationEventListener() {
  // The listener receives what is sent on its own channel (visibility events among them).
  Subscribe(&m_channel);
  m_subscribed = true;
}

ActivationEventListener::~ActivationEventListener() {
  if (m_subscribed) Unsubscribe(&m_channel);
}

void ActivationEventListener::Finalize() {
  if (IsFinalized()) return;
  if (m_subscribed) Unsubscribe(&m_channel);
  m_subscribed = false;
  EventListener::Finalize();
}
