#include "engine/world/entities/EntityGroup.h"

#include <typeinfo>

#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/entities/Hierarchy.h"
#include "engine/world/entities/EntityManager.h"
#include "engine/world/World.h"

namespace {
Entity* EntityOf(const SharedPtr& handle) { return dynamic_cast<Entity*>(static_cast<HandleObject*>(handle.Get())); }
EntityGroup* GroupOf(const SharedPtr& handle) {
  return dynamic_cast<EntityGroup*>(static_cast<HandleObject*>(handle.Get()));
}
}  // namespace

GLS_REGISTER_CLASS(EntityGroup, Entity)

// Marks the group for the duration of a walk over its members; a second walk of the same group
// inside the first (a stored cycle) is told to stop.
class EntityGroup::Walk {
 public:
  explicit Walk(const EntityGroup& group) : m_group(group), m_entered((group.m_groupFlags & kWalking) == 0) {
    m_group.m_groupFlags |= kWalking;
  }
  ~Walk() {
    if (m_entered) m_group.m_groupFlags &= static_cast<uint8_t>(~kWalking);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  bool Entered() const { return m_entered; }

 private:
  const EntityGroup& m_group;
  bool m_entered;
};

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
  Walk walk(*this);
  if (!manager || !walk.Entered()) return;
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
  Walk walk(*this);
  if (!walk.Entered()) return true;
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
      // A member attached to a live father follows its father.
      if (!member || member->GetFather()) continue;
      zovMatrix44 moved;
      zovMatrix44::MultiplyInto(moved, delta, member->GetWorldMatrix());
      moved.Orthonormalize();
      member->SetTransform(moved);
      member->TransformConstraints(delta);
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

// ---- Stored form and clone ----

bool EntityGroup::SerializeProperties(BufferedReader& reader) {
  if (!Entity::SerializeProperties(reader)) return false;
  // A block written before the member list existed ends here.
  if (BinaryReader::BytesLeft(reader) == 0) return true;
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxMembers || count > BinaryReader::BytesLeft(reader) / 4) return false;
  EngineArray<SharedPtr> read;
  if (count && !read.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr member;
    if (!BinaryReader::ReadHandle(member, reader, 0) || !read.PushBack(member)) return false;
  }
  Entities.Reset();
  for (const SharedPtr& member : read)
    if (!Entities.PushBack(member)) return false;
  return true;
}

bool EntityGroup::SerializeStored(Serializer& s) {
  if (!Entity::SerializeStored(s)) return false;
  if (s.IsWriting()) return LinkedForm::SerializeReferenceList(s, Entity::kClassId, Entities, 0, kMaxMembers);
  // A failed read keeps the members the group had.
  EngineArray<SharedPtr> read;
  if (!LinkedForm::SerializeReferenceList(s, Entity::kClassId, read, 0, kMaxMembers)) return false;
  Entities.Reset();
  for (const SharedPtr& member : read)
    if (!Entities.PushBack(member)) return false;
  return true;
}

Object* EntityGroup::Clone(Object* target) const {
  auto* copy = dynamic_cast<EntityGroup*>(target);
  if (!copy) {
    if (target || typeid(*this) != typeid(EntityGroup)) return nullptr;
    copy = static_cast<EntityGroup*>(ClassDetail::CreateObject<EntityGroup>(0, nullptr));
    if (!copy) return nullptr;
  }
  if (copy == this || (m_groupFlags & kCloning)) return copy;
  m_groupFlags |= kCloning;
  Entity::Clone(copy);
  copy->Entities.Reset();
  for (const SharedPtr& member : Entities) {
    SharedPtr slot;
    if (Entity* entity = EntityOf(member))
      if (auto* cloned = dynamic_cast<Entity*>(entity->Clone(nullptr))) slot.FromObject(cloned);
    copy->Entities.PushBack(slot);
  }
  copy->m_last = m_last;
  copy->m_groupFlags = static_cast<uint8_t>(m_groupFlags & kMatrixTaken);
  m_groupFlags &= static_cast<uint8_t>(~kCloning);
  return copy;
}

// ---- Relayed entity operations ----

void EntityGroup::UpdateBoundingVolume(bool keepType, bool recomputeMembers) {
  Walk walk(*this);
  if (!walk.Entered()) return;
  if (!keepType) boundingVolume.type = BoundingVolume::kBox;
  bool first = true;
  for (const SharedPtr& handle : Entities) {
    Entity* member = EntityOf(handle);
    if (!member) continue;
    if (recomputeMembers) member->UpdateBoundingVolume(true, true);
    if (first) boundingVolume.Clear();
    boundingVolume.Merge(member->boundingVolume);
    first = false;
  }
}

void EntityGroup::ReapplyTransform() {
  StoreMatrix();
  Entity::ReapplyTransform();
}

void EntityGroup::StoreMatrix() {
  Walk walk(*this);
  if (!walk.Entered()) return;
  m_last = GetWorldMatrix();
  m_groupFlags |= kMatrixTaken;
  for (const SharedPtr& handle : Entities)
    if (Entity* member = EntityOf(handle)) member->StoreMatrix();
}

void EntityGroup::SaveResetData() {
  Walk walk(*this);
  if (!walk.Entered()) return;
  Entity::SaveResetData();
  for (const SharedPtr& handle : Entities)
    if (Entity* member = EntityOf(handle)) member->SaveResetData();
}

void EntityGroup::ResetToSavedState() {
  Walk walk(*this);
  if (!walk.Entered()) return;
  ApplyResetData();
  for (const SharedPtr& handle : Entities)
    if (Entity* member = EntityOf(handle)) member->ResetToSavedState();
}

void EntityGroup::OnComponentsEnabledChanged(uint32_t mode) {
  Walk walk(*this);
  if (!walk.Entered()) return;
  for (const SharedPtr& handle : Entities)
    if (Entity* member = EntityOf(handle)) member->Execute(kComponentsEnabledCommand, reinterpret_cast<const uint8_t*>(&mode));
}

void EntityGroup::CollectAllComponents(EngineArray<Component*>& out) const {
  Walk walk(*this);
  Entity::CollectAllComponents(out);
  if (!walk.Entered()) return;
  for (const SharedPtr& handle : Entities)
    if (Entity* member = EntityOf(handle)) member->CollectAllComponents(out);
}

void EntityGroup::CollectComponentsOfClass(uint32_t classId, EngineArray<Component*>& out) const {
  Walk walk(*this);
  Entity::CollectComponentsOfClass(classId, out);
  if (!walk.Entered()) return;
  for (const SharedPtr& handle : Entities)
    if (Entity* member = EntityOf(handle)) member->CollectComponentsOfClass(classId, out);
}

Component* EntityGroup::GetComponentByClassID(uint32_t classId) const {
  if (Component* own = Entity::GetComponentByClassID(classId)) return own;
  Walk walk(*this);
  if (!walk.Entered()) return nullptr;
  for (const SharedPtr& handle : Entities)
    if (Entity* member = EntityOf(handle))
      if (Component* found = member->GetComponentByClassID(classId)) return found;
  return nullptr;
}

void EntityGroup::TransformConstraints(const zovMatrix44& delta) {
  Walk walk(*this);
  if (!walk.Entered()) return;
  for (const SharedPtr& handle : Entities)
    if (Entity* member = EntityOf(handle)) member->TransformConstraints(delta);
}
