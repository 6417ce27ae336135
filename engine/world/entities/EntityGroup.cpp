#include "engine/world/entities/EntityGroup.h"

#include "engine/managed/ClassRegistration.h"
#include "engine/world/entities/EntityManager.h"
#include "engine/world/World.h"

namespace {
Entity* EntityOf(const SharedPtr& handle) { return dynamic_cast<Entity*>(static_cast<HandleObject*>(handle.Get())); }
EntityGroup* GroupOf(const SharedPtr& handle) {
  return dynamic_cast<EntityGroup*>(static_cast<HandleObject*>(handle.Get()));
}
}  // namespace

GLS_REGISTER_CLASS(EntityGroup, Entity)

static_assert(EntityGroup::kClassId == 0x3F742D26u);

EntityGroup::~EntityGroup() { Entities.Reset(); }

void EntityGroup::Finalize() {
  if (IsFinalized()) return;
  for (const SharedPtr& member : Entities)
    if (Entity* entity = EntityOf(member); entity && entity->dataOwner == this) entity->dataOwner = nullptr;
  Entities.Reset();
  Entity::Finalize();
}

Entity* EntityGroup::GetMember(uint32_t index) const { return index < Entities.Count() ? EntityOf(Entities[index]) : nullptr; }

bool EntityGroup::AddMember(const SharedPtr& member) {
  Entity* entity = EntityOf(member);
  if (!entity || entity == this || Entities.Find(member)) return false;
  if (auto* group = GroupOf(member)) {
    SharedPtr self;
    self.FromObject(this);
    if (group->ContainsMember(self)) return false;
  }
  if (!Entities.PushBack(member)) return false;
  entity->dataOwner = this;
  return true;
}

bool EntityGroup::RemoveMember(const SharedPtr& member) {
  SharedPtr* slot = Entities.Find(member);
  if (!slot) return false;
  if (Entity* entity = EntityOf(member); entity && entity->dataOwner == this) entity->dataOwner = nullptr;
  Entities.RemoveAt(Entities.IndexOf(slot));
  return true;
}

bool EntityGroup::CollectMembers(EngineArray<SharedPtr>& out) const {
  for (const SharedPtr& member : Entities)
    if (!out.PushBack(member)) return false;
  return true;
}

void EntityGroup::CollectInto(EngineArray<SharedPtr>& out, EngineArray<const EntityGroup*>& visited) const {
  if (visited.Find(this) || !visited.PushBack(this)) return;
  for (const SharedPtr& member : Entities) {
    if (const EntityGroup* group = GroupOf(member)) group->CollectInto(out, visited);
    out.PushBack(member);
  }
}

void EntityGroup::CollectMembersRecursive(EngineArray<SharedPtr>& out) const {
  EngineArray<const EntityGroup*> visited;
  CollectInto(out, visited);
}

bool EntityGroup::Contains(const SharedPtr& member, EngineArray<const EntityGroup*>& visited) const {
  if (visited.Find(this) || !visited.PushBack(this)) return false;
  for (const SharedPtr& entry : Entities) {
    if (entry == member) return true;
    if (const EntityGroup* group = GroupOf(entry); group && group->Contains(member, visited)) return true;
  }
  return false;
}

bool EntityGroup::ContainsMember(const SharedPtr& member) const {
  EngineArray<const EntityGroup*> visited;
  return Contains(member, visited);
}

void EntityGroup::SetInWorld(World* world, bool add) {
  EntityManager* manager = world ? world->GetEntityManager() : nullptr;
  if (!manager) return;
  // A copy: a member's own group may change the list while it moves.
  EngineArray<SharedPtr> members;
  if (!CollectMembers(members)) return;
  for (const SharedPtr& member : members) {
    if (!EntityOf(member)) continue;
    if (add) {
      manager->AddEntity(member);
    } else {
      manager->RemoveEntity(member);
    }
  }
}

bool EntityGroup::IsTransformDrivenExternally() {
  const zovMatrix44& current = GetWorldMatrix();
  if (m_groupFlags & kMatrixTaken) {
    // D = inverse(L) x C, with row vectors: a member's pose M becomes M x D (MultiplyInto's
    // last argument applies first).
    zovMatrix44 inverse = m_last;
    inverse.InvertRigid();
    zovMatrix44 delta;
    zovMatrix44::MultiplyInto(delta, current, inverse);
    for (const SharedPtr& handle : Entities) {
      Entity* member = EntityOf(handle);
      if (!member) continue;
      zovMatrix44 moved;
      zovMatrix44::MultiplyInto(moved, delta, member->GetWorldMatrix());
      moved.Orthonormalize();
      member->SetTransform(moved);
    }
  }
  m_last = current;
  m_groupFlags |= kMatrixTaken;
  return true;
}

void EntityGroup::OnPostLoad(uint32_t mode) {
  Entity::OnPostLoad(mode);
  if (mode != 0 && mode != 2) return;
  m_last = GetWorldMatrix();
  for (uint32_t i = Entities.Count(); i-- > 0;)
    if (!EntityOf(Entities[i])) Entities.RemoveAt(i);
  for (const SharedPtr& member : Entities) EntityOf(member)->dataOwner = this;
  m_groupFlags |= kMatrixTaken;
}
