#pragma once
// An entity whose content is a list of other entities: it moves them rigidly when it moves, takes
// them into and out of a world together, and is their data owner. Groups may hold groups; a
// membership that would close a cycle is refused, and the recursive walks stop at a group they
// have already visited.
#include <cstdint>

#include "engine/world/entities/Entity.h"
#include "system/handles/Handle.h"

class EntityGroup : public Entity {
  GLS_CLASS(EntityGroup)

  static constexpr uint8_t kCloning = 1u << 0;
  // The last global matrix has been taken from the group's matrix (the identity is a valid pose,
  // not a "not recorded yet" mark).
  static constexpr uint8_t kMatrixTaken = 1u << 1;

  EntityGroup() = default;
  ~EntityGroup() override;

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
  void SetInWorld(World* world, bool add);
  // Moves the members by the change of the group's matrix since they were last placed.
  bool IsTransformDrivenExternally() override;
  void OnPostLoad(uint32_t mode) override;
  void Finalize() override;
  const zovMatrix44& GetLastGlobalMatrix() const { return m_last; }
  uint8_t GetGroupFlags() const { return m_groupFlags; }

  EngineArray<SharedPtr> Entities;

 private:
  void CollectInto(EngineArray<SharedPtr>& out, EngineArray<const EntityGroup*>& visited) const;
  bool Contains(const SharedPtr& member, EngineArray<const EntityGroup*>& visited) const;
  zovMatrix44 m_last = zovMatrix44::Identity();
  uint8_t m_groupFlags = 0;
};
