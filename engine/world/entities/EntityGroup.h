#pragma once
// An entity whose content is a list of other entities: it moves them rigidly when it moves, its
// bounding volume holds theirs, it takes them into and out of a world together, relays most entity
// notifications to them, and is their data owner. Groups may hold groups; a membership that would
// close a cycle is refused, and since stored data may still hold one, every walk that recurses
// into members skips a group it is already inside.
#include <cstdint>

#include "engine/world/entities/Entity.h"
#include "system/handles/Handle.h"

class EntityGroup : public Entity {
  GLS_CLASS(EntityGroup)

  static constexpr uint8_t kCloning = 1u << 0;
  // The last global matrix has been taken from the group's matrix (the identity is a valid pose,
  // not a "not recorded yet" mark).
  static constexpr uint8_t kMatrixTaken = 1u << 1;
  // A walk over the members is under way (a stored cycle must not recurse forever).
  static constexpr uint8_t kWalking = 1u << 2;
  // A member count a stream announces above this is refused.
  static constexpr uint32_t kMaxMembers = 1u << 20;

  EntityGroup() = default;
  ~EntityGroup() override;

  // The entity part, then (unless the block ends there) the member count and each member by
  // object id. A failed read keeps the members the group had.
  bool SerializeProperties(BufferedReader& reader) override;
  // The same through the serializer, the member list always present.
  bool SerializeStored(Serializer& serializer) override;
  // The entity part and a deep copy of every member (a dangling member stays a null reference at
  // its position); the last global matrix.
  Object* Clone(Object* target) const override;

  // Appends a member and becomes its data owner. Refused (false): null, no entity, already a
  // member, the group itself, or a group that holds this group (a cycle).
  bool AddMember(const SharedPtr& member);
  bool RemoveMember(const SharedPtr& member);
  uint32_t GetMemberCount() const { return Entities.Count(); }
  Entity* GetMember(uint32_t index) const;
  bool CollectMembers(EngineArray<SharedPtr>& out) const;
  // Nested members precede their group.
  void CollectMembersRecursive(EngineArray<SharedPtr>& out) const;
  bool ContainsMember(const SharedPtr& member) const;

  // Adds every present member to the world's entity manager, or removes it.
  void SetInWorld(World* world, bool add) override;
  // Unless keepType, the volume's type is reset; the volume becomes the box holding every present
  // member's volume (each recomputed first when recomputeMembers).
  void UpdateBoundingVolume(bool keepType, bool recomputeMembers) override;
  void RecomputeBoundsFromMembers(bool keepType) { UpdateBoundingVolume(keepType, false); }
  void ReapplyTransform() override;
  void StoreMatrix() override;
  void SaveResetData() override;
  void ResetToSavedState() override;
  void OnComponentsEnabledChanged(uint32_t mode) override;
  void CollectAllComponents(EngineArray<Component*>& out) const override;
  void CollectComponentsOfClass(uint32_t classId, EngineArray<Component*>& out) const override;
  // The group's own; without one, the first found among the members.
  Component* GetComponentByClassID(uint32_t classId) const override;
  Component* GetComponentOfKind(uint32_t classId) const override { return GetComponentByClassID(classId); }
  void TransformConstraints(const zovMatrix44& delta) override;
  // Moves the members by the change of the group's matrix since they were last placed.
  bool IsTransformDrivenExternally() override;
  void OnPostLoad(uint32_t mode) override;
  void Finalize() override;
  const zovMatrix44& GetLastGlobalMatrix() const { return m_last; }
  uint8_t GetGroupFlags() const { return m_groupFlags; }

  EngineArray<SharedPtr> Entities;

 private:
  class Walk;
  void CollectInto(EngineArray<SharedPtr>& out, EngineArray<const EntityGroup*>& visited) const;
  bool Contains(const SharedPtr& member, EngineArray<const EntityGroup*>& visited) const;
  zovMatrix44 m_last = zovMatrix44::Identity();
  mutable uint8_t m_groupFlags = 0;
};
