#pragma once
// Property paths: a chain of property ids below a root object, through embedded objects,
// pointers, handles, references and arrays, with optional element indices, per-step conditions and
// per-step custom solvers. Resolving a path yields one result per property reached, each with a
// PropertyAccessor to read or write it.
//
// Nothing is reported for what a path cannot reach (a missing property, a null pointer midway, a
// failed condition, an index past the count): that branch yields no result, and Resolve answers
// false when no branch survives. The working records of one resolution grow as needed: a wide
// graph is never cut short.
#include <cstdint>
#include <type_traits>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/properties/PropertyAccessor.h"
#include "engine/managed/properties/PropertyOverride.h"
#include "engine/reflection/ClassDescriptor.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class PropertyPathNodeSolver;
struct PathResolveRecord;
class PathResolveContext;

struct PropertyPathNode {
  GLS_STRUCT(PropertyPathNode)

  enum NodeCondition : uint32_t {
    NC_NOCONDITION = 0, NC_CLASSID, NC_OBJECTID, NC_AND, NC_NOTAND, NC_ANDEQUAL, NC_EQUAL, NC_DIFFERENT,
  };
  static constexpr uint32_t kEnumId = 0xEFC8DA9E;
  static constexpr uint16_t kNoIndex = 0xFFFF;
  static constexpr uint32_t kIndexMask = 0xFFFFu, kConditionShift = 16, kCondition2Shift = 20,
                            kMatchAllConditions = 1u << 24, kMatchAllElements = 1u << 25;

  PropertyPathNode() = default;
  // The solver is cloned through its own Clone.
  PropertyPathNode(const PropertyPathNode& other);
  PropertyPathNode& operator=(const PropertyPathNode& other);
  ~PropertyPathNode();

  int32_t PropertyID = 0;
  int32_t ConditionPropertyID = 0;
  uint32_t ConditionData = 0;
  int32_t Condition2PropertyID = 0;
  uint32_t Condition2Data = 0;
  PropertyPathNodeSolver* NodeSolver = nullptr;  // owned
  uint32_t packed = kNoIndex | kMatchAllConditions;

  uint16_t GetIndex() const { return static_cast<uint16_t>(packed & kIndexMask); }
  void SetIndex(uint16_t index) { packed = (packed & ~kIndexMask) | index; }
  bool UsesIndex() const { return GetIndex() != kNoIndex; }
  void SetUseIndex(bool use) { SetIndex(use ? 0 : kNoIndex); }
  NodeCondition GetCondition() const { return static_cast<NodeCondition>((packed >> kConditionShift) & 0xF); }
  NodeCondition GetCondition2() const { return static_cast<NodeCondition>((packed >> kCondition2Shift) & 0xF); }
  void SetCondition(NodeCondition kind, int32_t propertyId, uint32_t data);
  void SetCondition2(NodeCondition kind, int32_t propertyId, uint32_t data);
  bool GetMatchAllConditions() const { return (packed & kMatchAllConditions) != 0; }
  void SetMatchAllConditions(bool all);
  bool GetMatchAllElements() const { return (packed & kMatchAllElements) != 0; }
  void SetMatchAllElements(bool all);

  // PropertyID, Index, Condition, MatchAllElements, ConditionPropertyID and ConditionData.
  static bool IsEqual(const PropertyPathNode& a, const PropertyPathNode& b);
  // Both conditions on a candidate object of the class: AND or OR of those present; true when none.
  bool TestConditions(const void* object, const ClassDescriptor* objectClass) const;
  static bool TestCondition(NodeCondition kind, int32_t propertyId, uint32_t data, const void* object,
                            const ClassDescriptor* objectClass);

  // Writes a value through the property's accessor (its setter for a property without storage).
  static void SetValue(const PropertyRecord* record, void* owner, const void* value, int32_t index = -1);
  // The comparison content changes of the serializer make once the key search found a candidate:
  // the candidate's element path (the array property, the candidate's index and, for object
  // elements, an object-id condition on the key) must select that element.
  static bool MatchesElementPath(const PropertyRecord* arrayRecord, void* element, uint32_t elementIndex,
                                 uint32_t key);
  // Installs MatchesElementPath as the serializer's element-path hook.
  static void InstallSerializerHooks();
};

// Custom steps of a path: PropertyPathNodeSolver (PropertyPathNodeSolver.h), a reflected class.

class PropertyPathNodeArray : public EngineArray<PropertyPathNode> {
 public:
  PropertyPathNodeArray() { SetOrdered(true); }
  // Finalizes every node's solver.
  void UnregisterObjects();
};

struct PropertyPathResult {
  static constexpr uint32_t kNoIndex = 0xFFFF, kWhole = 0xFFFFFFFFu;

  PropertyAccessor accessor;
  const PropertyRecord* record = nullptr;
  uint32_t index = kNoIndex;
  PropertyOverrideHandle binding;

  // The accessor's index: the element, or -1 for the whole property.
  int32_t AccessorIndex() const {
    return (index == kNoIndex || index == kWhole) ? -1 : static_cast<int32_t>(index);
  }
};

class PropertyPathResultArray : public EngineArray<PropertyPathResult> {
 public:
  static constexpr uint32_t kOverrideOnlyFlag = 0x80;  // records that go through an override when bound

  // Releases every result's binding and the results; count 0, flag byte cleared.
  void Release();
  // Release, and frees the storage.
  void ReleaseAll();
  bool IsSoleUser(uint32_t i) const;
  // One value into every result: through its override when the record has flag 0x80 and the
  // result is bound, else through its accessor.
  void SetAll(const void* value);

  uint8_t flag = 0;
};

// (shared object, private copy) pairs of paths that instantiate references.
class InstanceCache {
 public:
  ~InstanceCache();
  // An owning reference to the private copy of the shared object (made on first request).
  SharedPtr GetOrCreateInstance(const SharedPtr& shared);
  uint32_t Count() const { return m_pairs.Count(); }
  void Clear();

  static constexpr uint32_t kInstanceCopy = 0x02000000u;  // handle record flag of a private copy

 private:
  struct Pair {
    SharedPtr shared;
    SharedPtr copy;
  };
  EngineArray<Pair> m_pairs;
};

// One working record of a resolution.
struct PathResolveRecord {
  void* owner = nullptr;
  const ClassDescriptor* ownerClass = nullptr;
  void* object = nullptr;
  const ClassDescriptor* objectClass = nullptr;
  const PropertyRecord* record = nullptr;
  uint32_t index = PropertyPathResult::kNoIndex;
  PropertyAccessor accessor;
  uint32_t parent = 0xFFFFFFFFu;
  ManagedObject* managedOwner = nullptr;
  bool bound = false;
};

// Records of one level: the first few on the stack, more in allocated storage (never cut short).
class PathRecordList {
 public:
  static constexpr uint32_t kInline = 8;

  PathRecordList() = default;
  ~PathRecordList();
  PathRecordList(const PathRecordList&) = delete;
  PathRecordList& operator=(const PathRecordList&) = delete;

  // Null only when memory runs out.
  PathResolveRecord* PushBack(const PathResolveRecord& record);
  uint32_t Count() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  void Clear() { m_count = 0; }
  PathResolveRecord& operator[](uint32_t i) { return Data()[i]; }
  const PathResolveRecord& operator[](uint32_t i) const { return Data()[i]; }

 private:
  PathResolveRecord* Data() { return m_heap ? m_heap : reinterpret_cast<PathResolveRecord*>(m_inline); }
  const PathResolveRecord* Data() const {
    return m_heap ? m_heap : reinterpret_cast<const PathResolveRecord*>(m_inline);
  }

  alignas(PathResolveRecord) unsigned char m_inline[kInline * sizeof(PathResolveRecord)];
  PathResolveRecord* m_heap = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = kInline;
};

// The working storage of one resolution (solvers add children through it).
class PathResolveContext {
 public:
  PathResolveRecord* AddChild(const PathResolveRecord& child) { return m_children.PushBack(child); }
  uint32_t ChildCount() const { return m_children.Count(); }
  PathResolveRecord& Child(uint32_t i) { return m_children[i]; }
  void ClearChildren() { m_children.Clear(); }

 private:
  PathRecordList m_children;
};

struct PropertyPath {
  GLS_STRUCT(PropertyPath)

  PropertyPathNodeArray PathNodes;
  bool InstantiateReferences = false;
  bool WholeArray = false;

  // Builds the nodes from "Name.Name[3].Name[Class(ClassName)]"; false (empty path) on a bad text.
  bool Parse(const char* text);
  void Clear() { PathNodes.Reset(); }
  static bool IsEqual(const PropertyPath& a, const PropertyPath& b);

  // Appends one result per reached property. Binding mode 0: no override bindings; 1: bindings
  // for results bound through a class with flag 0x2000; 2: bindings for every result.
  bool Resolve(void* root, const ClassDescriptor* rootClass, PropertyPathResultArray& results,
               InstanceCache* cache = nullptr, uint8_t resultsFlag = 0, uint32_t bindingMode = 0) const;
  // Into a fresh results array (mode 0, no cache), with the root's own class.
  bool Resolve(Object* root, PropertyPathResultArray& results) const;

  // Expands one node from one record (solvers first).
  void ExpandNode(const PropertyPathNode& node, PathResolveRecord& record, PathResolveContext& context,
                  bool last) const;
};
