#include "engine/world/entities/Hierarchy.h"

#include "engine/world/entities/Entity.h"

BaseEntity* Hierarchy::GetFather() const {
  return dynamic_cast<BaseEntity*>(m_father.Get());
}

void Hierarchy::SetFather(BaseEntity* father) {
  if (father) {
    m_father.FromObject(father);
  } else {
    m_father.Reset();
  }
}

const zovMatrix44& Hierarchy::GetWorldMatrix() const { return m_owner->matrix; }

void Hierarchy::UpdateFromParent(const zovMatrix44& fatherWorld) {
  // W = L x F with row vectors: MultiplyInto's last argument applies first.
  zovMatrix44 world;
  zovMatrix44::MultiplyInto(world, fatherWorld, localMatrix);
  const zovMatrix44& current = GetWorldMatrix();
  bool move = true;
  switch (constraint) {
    case kFollowAll: break;
    case kFollowPosition:
      world.SetRow(0, current.GetRow(0)).SetRow(1, current.GetRow(1)).SetRow(2, current.GetRow(2));
      break;
    case kFollowRotation: world.SetRow(3, current.GetRow(3)); break;
    default: move = false; break;
  }
  if (move) m_owner->SetGlobalMatrix(world, true);
  for (BaseEntity* child = m_child; child; child = child->hierarchy ? child->hierarchy->m_sibling : nullptr)
    if (child->hierarchy) child->hierarchy->UpdateFromParent(GetWorldMatrix());
}

void Hierarchy::SetWorldTransform(const zovMatrix44& world, bool keepLocal, bool move) {
  m_owner->SetGlobalMatrix(world, move);
  if (BaseEntity* father = GetFather(); father && !keepLocal) {
    zovMatrix44 inverse = father->GetWorldMatrix();
    inverse.InvertRigid();
    const zovVector4 oldTranslation = localMatrix.GetTranslationRow();
    zovMatrix44::MultiplyInto(localMatrix, inverse, GetWorldMatrix());
    // Repeated re-derivations must not drift.
    if (zovVector4::IsNearlyEqual(localMatrix.GetTranslationRow(), oldTranslation, 0.001f))
      localMatrix.SetRow(3, oldTranslation);
  }
  for (BaseEntity* child = m_child; child; child = child->hierarchy ? child->hierarchy->m_sibling : nullptr)
    if (child->hierarchy) child->hierarchy->UpdateFromParent(GetWorldMatrix());
}

void Hierarchy::SetLocalMatrix(const zovMatrix44& local) {
  BaseEntity* father = GetFather();
  if (!father) return;
  localMatrix = local;
  UpdateFromParent(father->GetWorldMatrix());
}

void Hierarchy::AddChild(BaseEntity* child) {
  if (!child || !child->hierarchy) return;
  child->hierarchy->m_sibling = m_child;
  m_child = child;
}

void Hierarchy::RemoveChild(BaseEntity* child) {
  BaseEntity** link = &m_child;
  while (*link && *link != child) {
    Hierarchy* node = (*link)->hierarchy;
    if (!node) return;
    link = &node->m_sibling;
  }
  if (!*link) return;
  Hierarchy* node = child->hierarchy;
  *link = node ? node->m_sibling : nullptr;
  if (node) node->m_sibling = nullptr;
}
