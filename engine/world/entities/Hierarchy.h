#pragma once
// The transform-hierarchy node of an entity: its matrix relative to its father, the father (a
// weak handle: the node never keeps it alive), how strictly it follows the father, and its own
// children (a singly linked list through the children's nodes, newest first). World matrices are
// pushed down: a node that receives a new world matrix recomputes its children, depth first.
//
// Fathers are entities; bones of a skeleton become fathers when skeletons arrive. Attaching an
// entity under one of its own descendants is refused, so the pushes always end.
#include <cstdint>

#include "system/handles/Handle.h"
#include "system/math/Matrix.h"

class BaseEntity;

class BufferedReader;

class Hierarchy {
 public:
  enum Constraint : uint32_t { kFollowAll = 0, kFollowPosition = 1, kFollowRotation = 2 };
  // What the father reference names: nothing, an entity, or a bone of a skeleton.
  enum FatherType : uint32_t { kFatherUnknown = 0, kFatherEntity = 1, kFatherBone = 2 };
  static constexpr uint32_t kClassId = 0x788BAA0Du;

  // The stored form: the local matrix (16 floats), then the father as an embedded record (u32
  // record id, an unused u32, the father type, the father entity's u32 object id). Read into
  // temporaries first: a failed or malformed read (a type above kFatherBone) changes nothing.
  struct Stored {
    float local[16];
    uint32_t fatherType = kFatherUnknown;
    uint32_t fatherId = 0;
  };
  static bool Read(BufferedReader& reader, Stored& out);
  // The node takes the stored values; the father is named by id and resolves once an object is
  // registered under it (a bone father waits for skeletons and names nothing yet).
  void Apply(const Stored& stored);
  // The stored values of this node; false when its father has no id a reader could find again.
  bool Capture(Stored& out) const;

  explicit Hierarchy(BaseEntity* owner) : m_owner(owner) {}
  Hierarchy(const Hierarchy&) = delete;
  Hierarchy& operator=(const Hierarchy&) = delete;

  BaseEntity* GetOwner() const { return m_owner; }
  // The father while it is alive; null otherwise.
  BaseEntity* GetFather() const;
  bool HasFather() const { return GetFather() != nullptr; }
  const Handle& GetFatherHandle() const { return m_father; }
  void SetFather(BaseEntity* father);
  BaseEntity* GetFirstChild() const { return m_child; }
  BaseEntity* GetSibling() const { return m_sibling; }
  // No father, no child, no sibling: the node carries nothing.
  bool IsEmpty() const { return !HasFather() && !m_child && !m_sibling; }

  // The owner's world matrix (fathers push, so it is current).
  const zovMatrix44& GetWorldMatrix() const;
  // Recomputes the owner from a father's world matrix by the constraint, then every child.
  void UpdateFromParent(const zovMatrix44& fatherWorld);
  // Gives the owner a new world matrix (`move` goes to its matrix setter), re-derives the local
  // matrix from a live father unless keepLocal, then recomputes every child.
  void SetWorldTransform(const zovMatrix44& world, bool keepLocal, bool move);
  // With a live father: stores the local matrix and recomputes the owner; without one, nothing.
  void SetLocalMatrix(const zovMatrix44& local);
  // Front of the child list; the child must have a node.
  void AddChild(BaseEntity* child);
  // Unlinks the child; a child not in the list leaves it unchanged.
  void RemoveChild(BaseEntity* child);

  zovMatrix44 localMatrix = zovMatrix44::Identity();
  uint32_t constraint = kFollowAll;
  uint32_t fatherType = kFatherUnknown;

 private:
  friend class BaseEntity;
  BaseEntity* m_owner;
  BaseEntity* m_child = nullptr;
  BaseEntity* m_sibling = nullptr;
  Handle m_father;
};
