#pragma once
// The reflected entity class of the world and its base. Today they hold what an entity's stored
// form carries and read it; the world subsystem grows both classes in place.
#include <cstdint>

#include "engine/core/Component.h"
#include "engine/core/game/PersistenceManager.h"
#include "engine/managed/ManagedObject.h"
#include "engine/world/entities/BoundingVolume.h"
#include "engine/world/entities/Hierarchy.h"
#include "system/math/Matrix.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class BufferedReader;
class ClassManager;
class Serializer;
class GameStateData;
struct ClassDescriptor;
class StateStreamCursor;
class EntityManager;
class EventListener;
class World;
class WorldDivision;
struct InitializerLevel;

// What describes an entity to the world (seam: the world subsystem gives it its fields).
class EntityDescriptor : public ManagedObject {
  GLS_CLASS(EntityDescriptor)
  EntityDescriptor() = default;
  EntityDescriptor(const EntityDescriptor&) = delete;
  EntityDescriptor& operator=(const EntityDescriptor&) = delete;
};

class Entity;

// A two-byte cache of one component's position in an entity's array: valid while its version
// byte equals the entity's component-list version and its index is not kNotComputed.
struct ComponentIndexCache {
  static constexpr uint8_t kNotComputed = 0xFE, kAbsent = 0xFF;
  uint8_t version = 0xFF;
  uint8_t index = kNotComputed;
  // The first kind-of-class component of the entity, recomputed only when the cache is stale. A
  // position a byte cannot hold (an entity loaded with more components than it may gain) is
  // looked up each time rather than cached.
  Component* Get(const Entity& entity, const ClassDescriptor* descriptor);
};

// The same for the run of one class's components, [first, end) by position; an empty run is
// cached as absent.
struct ComponentRangeCache {
  uint8_t version = 0xFF;
  uint8_t first = ComponentIndexCache::kNotComputed;
  uint8_t end = ComponentIndexCache::kNotComputed;
  void Get(const Entity& entity, const ClassDescriptor* descriptor, uint32_t& begin, uint32_t& stop);
  // end - first from the cached bytes, without a refresh (0 while not computed or absent).
  uint32_t CachedCount() const;
};

class BaseEntity : public ManagedObject {
  GLS_CLASS(BaseEntity)

  // Stored objects may name the class by this id too.
  static constexpr uint32_t kAliasId = 0x49B232E1u;
  // Registers the class and its alias.
  static bool Register(ClassManager& classes);

  BaseEntity() = default;
  // Leaves the hierarchy (father and children) and frees its node.
  ~BaseEntity() override;
  BaseEntity(const BaseEntity&) = delete;
  BaseEntity& operator=(const BaseEntity&) = delete;

  // The base part of the stored form: the world matrix (16 floats), then the hierarchy node as an
  // owned pointer (u32 class id, 0 for none, then the node's stored form). Stops at the first
  // failed read; a node of another class or a malformed father type is refused.
  bool SerializeProperties(BufferedReader& reader) override;
  // The stored form through the serializer (compact mode; other modes frame the object with no
  // fields): the fields SerializeProperties reads, read or written by one operation.
  void Serialize(Serializer& serializer) override;
  // False when a field cannot be read or written (a write the reader could not take back marks
  // the stream failed).
  virtual bool SerializeStored(Serializer& serializer);
  // The ManagedObject part, the matrix and the hierarchy node (father copied, remapped to its
  // copy when it is cloned in the same scope; no children). The copy starts as network master.
  Object* Clone(Object* target) const override;
  // Leaves the hierarchy, then the object manager.
  void Finalize() override;

  // The standard way to move an object: nothing on a copy that does not own its transform; with
  // a hierarchy node the node re-derives its offset from the father and moves the children.
  void SetTransform(const zovMatrix44& m);
  virtual void SetGlobalMatrix(const zovMatrix44& m, bool /*notify*/) { matrix = m; }
  const zovMatrix44& GetWorldMatrix() const { return matrix; }
  // Replaces the translation; a non-master only stores it.
  void SetGlobalPosition(const zovVector4& position);

  // A property of this object as its persistence record saved it (reset and save code read it);
  // identity when no record holds a value of that type.
  template <class T>
  T GetStoredPropertyValue(uint32_t propertyId, const T& identity) const {
    T value = identity;
    return ReadStoredProperty(propertyId, &value, sizeof(T)) ? value : identity;
  }
  bool ReadStoredProperty(uint32_t propertyId, void* out, uint32_t size) const;

  // ---- Transform hierarchy ----
  // Attaches under a live father. Without a local matrix the object keeps its world matrix and the
  // offset is stored; with one it moves to local x father (as SetTransform does). Refused (false)
  // for a null father, itself or one of its own descendants (a cycle).
  bool AttachTo(BaseEntity* father, const zovMatrix44* local = nullptr);
  // Leaves the father's child list; the node is freed when freeNode and it carries nothing.
  void Detach(bool freeNode);
  void DetachChildren();
  // A live father: detach, then attach; none: detach and free the node.
  bool SetParent(BaseEntity* father, const zovMatrix44* local = nullptr);
  BaseEntity* GetFather() const;
  // The deferred parent change: posts the set-parent command (the father by object id, 0 for
  // none; with or without a local matrix) that runs SetParent when the engine runs its commands.
  // False when it could not be posted (no queue, a father without an id, a full queue).
  bool PostSetParent(BaseEntity* father, const zovMatrix44* local = nullptr);
  // The live base entity under an object id (null for 0, an unknown id or another class).
  static BaseEntity* FindFatherById(uint32_t fatherId);
  // The node's local matrix; identity without a node.
  zovMatrix44 GetLocalMatrix() const;
  // Ignored without a node or a live father.
  void SetLocalMatrix(const zovMatrix44& local);
  Hierarchy* hierarchy = nullptr;  // owned
  // Y := forward, Z := up, X := forward x up, all normalised; the position stays. Refused (false,
  // nothing changes) when an axis is zero, not finite or the two are parallel: the axes would
  // not be orthonormal.
  bool SetOrientation(const zovVector4& forward, const zovVector4& up);
  // Y := the direction (normalised), X := direction x the old Z, Z := X x Y; the position stays.
  // Refused as SetOrientation refuses (a zero or non-finite direction, one parallel to the old Z).
  bool SetForward(const zovVector4& direction);
  // Turns by the fraction t (spherical) from the current rotation to the one SetOrientation would
  // give; the position stays. Refused when SetOrientation would refuse or t is not finite.
  bool SlerpOrientation(float t, const zovVector4& forward, const zovVector4& up);

  zovMatrix44 matrix = zovMatrix44::Identity();
  bool networkMaster = true;
  // Capture (mode bit 0 clear) or restore the entity's run-time state: nothing yet.
  virtual void TransferState(StateStreamCursor&) {}

 protected:
  // The base part of the post-load initialisation: re-attaches to a live father kept in the node.
  void ReattachAfterLoad(uint32_t mode);

 private:
  void FreeNodeIfEmpty();
  // A node read from a stored form replaces the father (the object leaves its old one first).
  bool TakeStoredNode(const Hierarchy::Stored& stored);
};

class Entity : public BaseEntity, public PersistentCommandHandler {
  GLS_CLASS(Entity)

  enum EntityDisplayOrder : uint32_t {
    DisplayOrder_Layer1 = 0, DisplayOrder_Layer2, DisplayOrder_Layer3, DisplayOrder_Layer4,
    DisplayOrder_Layer5, DisplayOrder_Layer6, DisplayOrder_Layer7, DisplayOrder_Layer8,
  };
  enum EntityCategory : uint32_t {
    Unknown = 0, EntityCharacter = 1, EntityGround = 8, EntityOmnipresent = 9, EntityLandmark = 10,
    EntityDebug1 = 11, EntityMission = 12, EntityAutoFake = 13, EntityWorldOnly = 15, EntityMissionOnly = 16,
    EntityLongRange = 17,
  };

  static constexpr uint32_t kDisplayOrderShift = 12, kDisplayOrderBits = 0x7u;
  static constexpr uint32_t kCategoryShift = 36, kCategoryBits = 0x1Fu;
  static constexpr uint64_t kDisplayFlag6 = 1ull << 6;
  // A count a stream announces above this is refused (the engine array's own limit).
  static constexpr uint32_t kMaxComponents = 16383;
  // Component indices are bytes with two reserved values (254 not computed, 255 absent).
  static constexpr uint32_t kMaxHeldComponents = 254;

  enum LODLevel : uint32_t {
    LODLEVEL_NOTVISIBLE = 0, LODLEVEL_VERYFAR, LODLEVEL_FAR, LODLEVEL_MID, LODLEVEL_NEAR, LODLEVEL_VERYNEAR,
  };
  static constexpr uint32_t kSpawnedBit = 0, kVisibleBit = 1, kWasVisibleBit = 2, kHiddenBit = 6;
  static constexpr uint32_t kHasSavedHiddenBit = 16, kSavedHiddenBit = 17;
  static constexpr uint32_t kInitializedBit = 19, kLODShift = 20, kLODLevelDirtyBit = 23, kMassPlantedBit = 31;
  static constexpr uint32_t kApplyWindBit = 32, kForceMaxLOD1Bit = 33, kForceMaxLOD2Bit = 34, kWasMassPlantedBit = 35;
  // The flag bits a clone copies (run-time state, the level of detail and the wind flag are not).
  static constexpr uint64_t kClonedFlags = 0x7FFFull | (0xFull << 15) | (0xFFull << 24) | (0x1FFFull << 33);
  // The command that switches the components on and off (its argument is the mode, a u32).
  static constexpr uint32_t kComponentsEnabledCommand = 0x4E8B8CA4u;
  static constexpr float kMinimumScale = 0.1f;
  // Squared distances below which (or within 0.0005 of which) a level is taken, by level.
  static const float kLODThresholds[6];
  // A new entity: visible (and was), phantom, static, sector auto-selected, casts and receives
  // shadows, level of detail dirty; display layer 5; nearest level of detail.
  static constexpr uint64_t kDefaultFlags = (1ull << 1) | (1ull << 2) | (1ull << 3) | (1ull << 5) | (1ull << 25) |
                                            (1ull << 27) | (1ull << 28) | (1ull << kLODLevelDirtyBit) |
                                            (4ull << kDisplayOrderShift) | (5ull << kLODShift);

  Entity();
  ~Entity() override;
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;

  // The stored form: base part, components, flag bits, two values, the three embedded objects, the
  // game-state data, the object id value; then the load completion. Stops at the first failed
  // read, keeping what was read (the completion does not run then).
  bool SerializeProperties(BufferedReader& reader) override;
  // The same layout through the serializer. Components the entity owns go in place (class id,
  // object id, the component's own fields); others by reference. A write is refused when a
  // reference or an in-place id would not find its object again (no id, or a temporary one) or a
  // component's class is not registered.
  bool SerializeStored(Serializer& serializer) override;
  // The base part, every component's own transfer, then flag bit 6 as one byte field.
  void TransferState(StateStreamCursor& cursor) override;
  // Components are told, last to first, then finalized, first to last; the reset data is
  // finalized; the persistence manager forgets the entity; then the base part.
  void Finalize() override;
  // Inside a clone scope: the base part, every component cloned in order (a component whose class
  // cannot be copied is left out), the copied flags, scale, volumes, reset data; the template id
  // (the source's own id when it has none, on both). World, divisions, owner and handles are not
  // copied. The copy's post-load initialisation is queued on the scope.
  Object* Clone(Object* target) const override;
  // A clone in a scope of its own, then made a spawned, visible entity with its level of detail
  // recomputed. Null when the template cannot be copied.
  static Entity* CloneFromTemplate(const Entity& source, Entity* target = nullptr);
  // The command receiver: the components-enabled command with its mode.
  void Execute(uint32_t commandId, const uint8_t* parameters) override;

  // Components become owned by this entity; entries that are not components (null included)
  // leave the array; then OnLoaded runs.
  void CompleteLoad();
  // Called once the stored form is complete; the world subsystem overrides it.
  virtual void OnLoaded() {}
  // The post-load initialisation a load context runs after every object of its entry is read and
  // linked; the world subsystem overrides it.
  virtual void OnPostLoad(uint32_t /*mode*/) {}
  void PostLoadInitialize(uint32_t mode, const InitializerLevel* const* current);
  // Sets flag bit 6 and brings the entity's graphic object up to date (seam: the flag only).
  void SetDisplayFlag6(bool on) { SetHidden(on); }
  // Copies the hidden, size-class and user-mask flags to the graphic instance's pending record
  // (seam: entities have no graphic instance yet, so nothing is claimed).
  void SyncRenderFlags() {}
  // The hidden flag; the render flags follow only when it changes.
  void SetHidden(bool hidden);
  bool IsHidden() const { return GetFlag(kHiddenBit); }
  // The entity, then every entity below it in the transform hierarchy (bone attachments join when
  // skeletons arrive).
  void SetHiddenRecursive(bool hidden);
  // Mode 0 shows, 1 hides, 2 toggles, others leave the flag; the value from before the first
  // push is kept until the pop.
  virtual void PushHiddenOverride(uint32_t mode);
  virtual void PopHiddenOverride();
  // Ignored unless above 0.1 and different from the current scale.
  void SetScale(float value);
  // Replaces the translation (as the global position setter does), then broadcasts a teleport
  // naming the entity with the identity rotation and the position.
  void TeleportTo(const zovVector4& position);

  uint32_t GetDisplayOrder() const { return static_cast<uint32_t>(flags >> kDisplayOrderShift) & kDisplayOrderBits; }
  uint32_t GetCategory() const { return static_cast<uint32_t>(flags >> kCategoryShift) & kCategoryBits; }
  bool GetFlag(uint32_t bit) const { return ((flags >> bit) & 1u) != 0; }

  // ---- Components: kept sorted by class index, then object id, so each class is one run ----
  // Appends, sorts and tells the component; false (nothing changed) when the entity already
  // holds kMaxHeldComponents or the component is null or owned elsewhere.
  bool AddComponent(Component* component);
  // Takes the component out and destroys it (at the world's next safe point while its graph may
  // still see it). False when the entity does not hold it.
  bool RemoveComponent(Component* component);
  // The component array's remove by position; false for a position past the end.
  bool RemoveComponentAt(uint32_t index);
  void SortComponents();
  // Recomputes the run and single caches of the named classes (a class not registered yet is
  // absent); getters that find their cache stale recompute only that cache.
  void RefreshComponentCaches() const;
  enum RangeCache : uint32_t { kVisualRange = 0, kPhysicRange, kGuidanceRange, kZoneRange, kRangeCaches };
  enum SingleCache : uint32_t { kSkeletonCache = 0, kBehaviorCache, kNetworkCache, kPlaybackCache, kSingleCaches };
  // The class ids of the cached classes, by cache.
  static const uint32_t kRangeCacheClasses[kRangeCaches];
  static const uint32_t kSingleCacheClasses[kSingleCaches];
  void GetComponentRun(RangeCache which, uint32_t& begin, uint32_t& end) const;
  uint32_t GetComponentRunCount(RangeCache which) const { return m_rangeCaches[which].CachedCount(); }
  Component* GetCachedComponent(SingleCache which) const;
  void GetVisuals(uint32_t& begin, uint32_t& end) const { GetComponentRun(kVisualRange, begin, end); }
  void GetPhysicComponents(uint32_t& begin, uint32_t& end) const { GetComponentRun(kPhysicRange, begin, end); }
  void GetGuidanceComponents(uint32_t& begin, uint32_t& end) const { GetComponentRun(kGuidanceRange, begin, end); }
  void GetZoneComponents(uint32_t& begin, uint32_t& end) const { GetComponentRun(kZoneRange, begin, end); }
  Component* GetSkeletonComponent() const { return GetCachedComponent(kSkeletonCache); }
  Component* GetBehavior() const { return GetCachedComponent(kBehaviorCache); }
  Component* GetNetworkComponent() const { return GetCachedComponent(kNetworkCache); }
  Component* GetPlaybackComponent() const { return GetCachedComponent(kPlaybackCache); }
  // Searches of the physics run only: the first kind-of-class component (an unregistered id
  // matches its own class only), and every inert component (kind, or the exact class).
  Component* FindPhysicComponentOfClass(uint32_t classId) const;
  Component* GetCharacterComponent() const;
  Component* GetRigidBodyComponent() const;
  void CollectInertComponents(EngineArray<Component*>& out, bool exactClass = false) const;
  uint8_t GetComponentListVersion() const { return m_listVersion; }
  // Position of the first kind-of-class component, or the count.
  uint32_t FindComponentSlot(const ClassDescriptor* descriptor) const;
  void EqualRangeOfClass(const ClassDescriptor* descriptor, uint32_t& begin, uint32_t& end) const;
  Component* GetComponentOfClassInfo(const ClassDescriptor* descriptor) const;
  // An unregistered id matches the components whose own class id equals it.
  virtual Component* GetComponentByClassID(uint32_t classId) const;
  virtual Component* GetComponentOfKind(uint32_t classId) const { return GetComponentByClassID(classId); }
  bool HasComponentOfKind(uint32_t classId) const { return GetComponentOfKind(classId) != nullptr; }
  virtual void CollectComponentsOfClass(uint32_t classId, EngineArray<Component*>& out) const;
  Component* GetComponentWithClassID(uint32_t classId) const;
  // Typed look-ups of later subsystems' components, by class id.
  Component* GetRagdollComponent() const;
  Component* GetCharacterController() const;
  Component* GetConstraintComponent() const;
  Component* GetActionComponent() const;
  Component* GetGroupFractureComponent() const;
  Component* GetSpawner() const;
  // Mode 0 enables, 1 disables, 2 toggles bit 0 of every component's slot mask; SetActive runs
  // for each component whose activity changes. Other modes change nothing.
  void SetComponentsEnabled(uint32_t mode);
  virtual void OnComponentsEnabledChanged(uint32_t /*mode*/) {}
  // Removes, tells and destroys a component that has left its entity.
  static void DestroyComponent(Component* component);

  // ---- World membership (the entity manager calls these from the deferred commands) ----
  virtual void OnAddToWorld(World* world);
  virtual void OnRemoveFromWorld();
  bool IsSpawned() const { return GetFlag(kSpawnedBit); }
  bool IsMassPlanted() const { return GetFlag(kMassPlantedBit); }
  // The receiver of events sent to the entity: its behaviour's, once behaviours exist; none yet.
  virtual EventListener* GetEventReceiver() const { return nullptr; }
  // Its data owner is an entity group: the group moves it in and out of worlds.
  bool IsGroupMember() const;
  ManagedObject* dataOwner = nullptr;

  // ---- Transform and reset ----
  // Every component is told the transform was pushed.
  virtual void PushTransformToParts();
  // Every component is told, then the matrix is applied again (mass planting off meanwhile);
  // a debug entity is hidden and an active hidden override popped.
  virtual void ReapplyTransform();
  // The reset data written back into the entity; nothing without reset data.
  virtual void ApplyResetData();
  // A plain entity's matrix is its own; a group records its members' poses.
  virtual void StoreMatrix() {}
  // Reset data (created when missing) captures the entity's current state.
  virtual void SaveResetData();
  virtual void ResetToSavedState() { ApplyResetData(); }
  // A group takes its members in and out of a world with it; nothing for a plain entity.
  virtual void SetInWorld(World* /*world*/, bool /*add*/) {}
  // The constraints of the constraint component follow the matrix (seam: the component arrives
  // with physics).
  virtual void TransformConstraints(const zovMatrix44& /*delta*/) {}

  // ---- Bounding volume ----
  // From the components' contributions (unit shape when none), or the saved volume; every
  // component is told the result.
  virtual void UpdateBoundingVolume(bool keepType, bool restoreSaved);
  void SetBoundingVolume(const BoundingVolume& volume);

  // ---- Collections ----
  virtual void CollectEntities(EngineArray<Entity*>& out) { out.PushBack(this); }
  virtual void CollectAllComponents(EngineArray<Component*>& out) const;

  // ---- Visibility and level of detail ----
  // The viewer's position (x, y, z, w): distance, then the level of detail. Visibility itself is
  // the renderer's view test; until it arrives, an entity in a world counts as in view.
  virtual void UpdateVisibility(const float viewer[4]);
  void UpdateLOD();
  virtual void OnLODChanged(uint32_t /*oldLevel*/, uint32_t /*newLevel*/) {}
  uint32_t GetLODLevel() const { return static_cast<uint32_t>(flags >> kLODShift) & 7u; }
  void SetLODLevelField(uint32_t level) { flags = (flags & ~(7ull << kLODShift)) | (static_cast<uint64_t>(level & 7u) << kLODShift); }
  void SetCameraDistanceSquared(float d) {
    cameraDistanceSquared = d;
    SetFlag(kLODLevelDirtyBit, true);
  }
  void SetFlag(uint32_t bit, bool on) { flags = on ? (flags | (1ull << bit)) : (flags & ~(1ull << bit)); }
  float cameraDistanceSquared = 0.0f;

  // Stores the matrix, then lets a derived class move what it drives (a group its members).
  void SetGlobalMatrix(const zovMatrix44& m, bool notify) override;
  virtual bool IsTransformDrivenExternally() { return false; }

  EngineArray<Component*> Components;
  uint64_t flags = kDefaultFlags;
  uint32_t entityNumber = 0xFFFFFFFFu;
  float scale = 1.0f;
  GameStateData* resetData = nullptr;  // owned
  ManagedObject* linkedAnchor = nullptr;
  mutable uint32_t templateId = 0;     // object id of the entity this one was cloned from
  BoundingVolume boundingVolume;
  BoundingVolume savedBoundingVolume;
  EntityDescriptor entityDescriptor;
  // The world the entity is in (set by the world's entity manager; null outside a world).
  World* GetWorld() const { return m_world; }
  void SetWorld(World* world) { m_world = world; }
  // The divisions the entity is in at run time (kept by WorldDivision on both sides).
  EngineArray<WorldDivision*> AssociatedWorldDivisions;
  // The entity's weak handle, taken when it first enters a world; events name the entity by it.
  Handle selfHandle;

 private:
  EntityManager* ManagerOfWorld() const;
  static void CompleteLoadLater(void* entity, void* argument);
  // Null entries and objects that are not components leave the array (the rest keep their order
  // and belong to this entity).
  void DropNonComponents();
  EngineArray<ManagedObject*> m_inPlace;
  World* m_world = nullptr;
  mutable ComponentRangeCache m_rangeCaches[kRangeCaches];
  mutable ComponentIndexCache m_singleCaches[kSingleCaches];
  // The id the persistence manager restored the entity under (0: none).
  uint32_t m_restoredId = 0;
  uint8_t m_listVersion = 0;  // components stored in place: this entity owns them
};
