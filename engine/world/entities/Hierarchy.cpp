#include "engine/world/entities/Hierarchy.h"

#include <cstring>

#include "engine/reflection/ClassDescriptor.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/entities/Entity.h"

BaseEntity* Hierarchy::GetFather() const {
  return dynamic_cast<BaseEntity*>(m_father.Get());
}

void Hierarchy::SetFather(BaseEntity* father) {
  if (father) {
    m_father.FromObject(father);
    fatherType = kFatherEntity;
  } else {
    m_father.Reset();
    fatherType = kFatherUnknown;
  }
}

static_assert(Hierarchy::kClassId == StringId("Hierarchy"));

bool Hierarchy::Read(BufferedReader& reader, Stored& out) {
  uint32_t recordId = 0, unused = 0;
  if (!reader.Read(out.local, 4, 16, 1) || !reader.ReadU32(recordId) || !reader.ReadU32(unused) ||
      !reader.ReadU32(out.fatherType) || !reader.ReadU32(out.fatherId))
    return false;
  return out.fatherType <= kFatherBone;
}

void Hierarchy::Apply(const Stored& stored) {
  std::memcpy(&localMatrix, stored.local, sizeof(stored.local));
  fatherType = stored.fatherType;
  if (stored.fatherType == kFatherEntity && stored.fatherId != 0) {
    m_father.FromId(stored.fatherId);
  } else {
    m_father.Reset();
  }
}

bool Hierarchy::Capture(Stored& out) const {
  std::memcpy(out.local, &localMatrix, sizeof(out.local));
  out.fatherType = fatherType;
  out.fatherId = 0;
  if (fatherType != kFatherEntity) return true;
  const BaseEntity* father = GetFather();
  if (!father) {
    out.fatherType = kFatherUnknown;  // a father that has gone is no father
    return true;
  }
  out.fatherId = father->GetObjectID();
  return out.fatherId != 0 && !Serializer::IsTemporaryId(out.fatherId);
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
